// The payload records of the agent link, one per message that carries one.
// Members are named like their JSON keys; each record lists its keys once, in
// member order, in a table of payloads.cpp that both directions follow. Those
// marked "omitted when empty" are left out when empty or 0.
// FromJSON ignores unknown keys and leaves absent ones empty. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/agentlink/envelope.h"

namespace platform::agentlink {

// The agent's greeting, the first frame of a session.
struct HelloPayload {
  std::string kind{};
  std::string adapter_version{};
  std::vector<std::string> capabilities{};
  std::string instance_id{};
  std::string token{};  // omitted when empty

  OrderedJson ToJSON() const;
  static Result<HelloPayload> FromJSON(const Json& json);
};

struct HelloAckPayload {
  std::string core_version{};
  int64_t heartbeat_interval_ms = 0;

  OrderedJson ToJSON() const;
  static Result<HelloAckPayload> FromJSON(const Json& json);
};

struct DiscoverRequestPayload {
  bool scan_usb = false;
  bool scan_network = false;
  std::vector<int64_t> network_ports{};        // omitted when empty
  std::vector<std::string> network_targets{};  // omitted when empty
  int64_t timeout_ms = 0;

  OrderedJson ToJSON() const;
  static Result<DiscoverRequestPayload> FromJSON(const Json& json);
};

struct DiscoveredDevice {
  std::string binding_ref{};
  std::string transport{};
  std::string display_vendor{};  // omitted when empty
  std::string display_model{};   // omitted when empty
  std::string display_label{};
  std::string queue_name{};  // omitted when empty
  // "queue_ready" or "unconfigured".
  std::string queue_state{};
  // UTC RFC 3339.
  std::string seen_at{};

  OrderedJson ToJSON() const;
  static Result<DiscoveredDevice> FromJSON(const Json& json);
};

// The device list is always written, empty when nothing was found.
struct DiscoverResultPayload {
  std::vector<DiscoveredDevice> devices{};

  OrderedJson ToJSON() const;
  static Result<DiscoverResultPayload> FromJSON(const Json& json);
};

struct QueueEnsurePayload {
  std::string binding_ref{};
  std::string queue_name{};   // omitted when empty
  std::string driver_name{};  // omitted when empty

  OrderedJson ToJSON() const;
  static Result<QueueEnsurePayload> FromJSON(const Json& json);
};

struct QueueUpdatePayload {
  std::string binding_ref{};
  std::string queue_name{};      // omitted when empty
  std::string new_queue_name{};  // omitted when empty
  std::string driver_name{};     // omitted when empty

  OrderedJson ToJSON() const;
  static Result<QueueUpdatePayload> FromJSON(const Json& json);
};

// Served by the agent; corvane never sends it.
struct QueueDeletePayload {
  std::string binding_ref{};  // omitted when empty
  std::string queue_name{};   // omitted when empty

  OrderedJson ToJSON() const;
  static Result<QueueDeletePayload> FromJSON(const Json& json);
};

// The answer to queue.ensure, queue.update and queue.delete.
struct QueueResultPayload {
  std::string status{};
  std::string error_code{};  // omitted when empty

  OrderedJson ToJSON() const;
  static Result<QueueResultPayload> FromJSON(const Json& json);
};
using QueueEnsureResultPayload = QueueResultPayload;
using QueueUpdateResultPayload = QueueResultPayload;
using QueueDeleteResultPayload = QueueResultPayload;

struct PrintSendPayload {
  // "usb".
  std::string transport{};
  std::string address{};  // omitted when empty; corvane never fills it
  int64_t port = 0;     // omitted when 0; corvane never fills it
  std::string binding_ref{};  // omitted when empty
  // The printer bytes in standard Base64 with padding.
  std::string payload_base64{};
  // The agent's limit for the device write; 0 or less means 5,000.
  int64_t timeout_ms = 0;
  // The print's identity across retries.
  std::string job_id{};

  OrderedJson ToJSON() const;
  static Result<PrintSendPayload> FromJSON(const Json& json);
};

struct PrintResultPayload {
  // "sent" or "failed".
  std::string status{};
  std::string error_code{};         // omitted when empty
  std::string error_detail_safe{};  // omitted when empty

  OrderedJson ToJSON() const;
  static Result<PrintResultPayload> FromJSON(const Json& json);
};

// Stands in place of the expected answer.
struct ErrorPayload {
  std::string error_code{};
  std::string in_reply_to{};  // omitted when empty

  OrderedJson ToJSON() const;
  static Result<ErrorPayload> FromJSON(const Json& json);
};

// Standard Base64 with padding (RFC 4648, section 4).
std::string EncodeBase64(std::string_view bytes);
// Refuses anything but canonical standard Base64 with padding.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace platform::agentlink
