// The commands of the printer screens: edge printers (create, and update where
// an absent field keeps the stored value), physical bindings, print queues and
// agent discovery. Decoded strictly from request bodies; plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::print {

namespace wire = ::tarvos::pos::domain::wire;

struct EdgePrinterCommand {
  shared::CommandMeta meta;
  std::string name;
  std::string type;
  std::string address;
  std::optional<int> port;  // absent and 0 differ: 0 is refused for "tcp"
  std::optional<int> cpl;   // 48 when absent or 0
  std::string codepage;
  std::string paper_cut_type;  // "partial" when blank

  static ::platform::Result<EdgePrinterCommand> FromJSON(const wire::Json& j);
};

// A present field replaces the stored one, also when empty, 0 or false; null
// counts as absent.
struct UpdateEdgePrinterCommand {
  shared::CommandMeta meta;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> address;
  std::optional<int> port;
  std::optional<int> cpl;
  std::optional<std::string> codepage;
  std::optional<std::string> paper_cut_type;
  std::optional<bool> is_active;

  static ::platform::Result<UpdateEdgePrinterCommand> FromJSON(const wire::Json& j);
};

struct BindPrinterPhysicalDeviceCommand {
  shared::CommandMeta meta;
  std::string adapter_kind;  // blank: "quillon"
  std::string binding_ref;
  std::string display_label;
  std::string queue_name;
  std::string driver_name;

  static ::platform::Result<BindPrinterPhysicalDeviceCommand> FromJSON(const wire::Json& j);
};

struct UpdatePrinterQueueCommand {
  shared::CommandMeta meta;
  std::string queue_name;
  std::string new_queue_name;
  std::string driver_name;
  int64_t timeout_ms = 0;  // 10 s when not positive

  static ::platform::Result<UpdatePrinterQueueCommand> FromJSON(const wire::Json& j);
};

// Filled from the discovery route's path and query, never from a body.
struct DiscoverAdapterDevicesCommand {
  shared::CommandMeta meta;
  std::string adapter_kind;  // blank: "quillon"
  bool scan_usb = true;
  bool scan_network = false;
  std::vector<int64_t> network_ports;
  std::vector<std::string> network_targets;
  int64_t timeout_ms = 0;  // 10 s when not positive
};

}  // namespace tarvos::pos::app::print
