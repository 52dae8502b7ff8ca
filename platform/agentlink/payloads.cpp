/*
 * Turns the link's payload records into JSON and back, and bytes into base64 and back. Each record
 * has one table of keys and members, and its ToJSON and FromJSON hand that same table to the
 * shared Write and Read, so keys, order and omission are settled in one place. Reading ignores the
 * omission mark, since an absent key leaves the zero value anyway. Base64 goes through OpenSSL's
 * block functions, and DecodeBase64 checks its result by encoding it again.
 */
#include "platform/agentlink/payloads.h"

#include <openssl/evp.h>

#include <cstdint>

#include "platform/agentlink/fields.h"

namespace platform::agentlink {

using internal::Field;
using internal::Fields;

namespace {

// The member's type selects the Put and Read overload, so a new field needs just a line here.
// Renaming a member leaves the JSON as it was; changing the quoted key changes what peers see. The
// last argument, true, leaves an empty token out, while empty capabilities are still written.
constexpr auto kHelloFields = Fields(Field{"kind", &HelloPayload::kind},
                                     Field{"adapter_version", &HelloPayload::adapter_version},
                                     Field{"capabilities", &HelloPayload::capabilities},
                                     Field{"instance_id", &HelloPayload::instance_id},
                                     Field{"token", &HelloPayload::token, true});
constexpr auto kHelloAckFields = Fields(Field{"core_version", &HelloAckPayload::core_version},
                                        Field{"heartbeat_interval_ms", &HelloAckPayload::heartbeat_interval_ms});
// The scan flags and timeout_ms have no omission mark and are written whatever they hold.
constexpr auto kDiscoverRequestFields = Fields(Field{"scan_usb", &DiscoverRequestPayload::scan_usb},
                                               Field{"scan_network", &DiscoverRequestPayload::scan_network},
                                               Field{"network_ports", &DiscoverRequestPayload::network_ports, true},
                                               Field{"network_targets", &DiscoverRequestPayload::network_targets, true},
                                               Field{"timeout_ms", &DiscoverRequestPayload::timeout_ms});
// Used once per item of the devices list below, through this record's own ToJSON and FromJSON.
constexpr auto kDiscoveredDeviceFields = Fields(Field{"binding_ref", &DiscoveredDevice::binding_ref},
                                                Field{"transport", &DiscoveredDevice::transport},
                                                Field{"display_vendor", &DiscoveredDevice::display_vendor, true},
                                                Field{"display_model", &DiscoveredDevice::display_model, true},
                                                Field{"display_label", &DiscoveredDevice::display_label},
                                                Field{"queue_name", &DiscoveredDevice::queue_name, true},
                                                Field{"queue_state", &DiscoveredDevice::queue_state},
                                                Field{"seen_at", &DiscoveredDevice::seen_at});
// Without an omission mark, a result with no devices is written as {"devices":[]}, not as an empty
// object.
constexpr auto kDiscoverResultFields = Fields(Field{"devices", &DiscoverResultPayload::devices});
constexpr auto kQueueEnsureFields = Fields(Field{"binding_ref", &QueueEnsurePayload::binding_ref},
                                           Field{"queue_name", &QueueEnsurePayload::queue_name, true},
                                           Field{"driver_name", &QueueEnsurePayload::driver_name, true});
// An empty new_queue_name or driver_name leaves its key out, so the receiver cannot tell it from
// one that was never set.
constexpr auto kQueueUpdateFields = Fields(Field{"binding_ref", &QueueUpdatePayload::binding_ref},
                                           Field{"queue_name", &QueueUpdatePayload::queue_name, true},
                                           Field{"new_queue_name", &QueueUpdatePayload::new_queue_name, true},
                                           Field{"driver_name", &QueueUpdatePayload::driver_name, true});
// Both keys may be left out: a record with neither set is written as {}, and {} reads back without
// failure. Whether one of them is there is for the caller to check.
constexpr auto kQueueDeleteFields = Fields(Field{"binding_ref", &QueueDeletePayload::binding_ref, true},
                                           Field{"queue_name", &QueueDeletePayload::queue_name, true});
constexpr auto kQueueResultFields = Fields(Field{"status", &QueueResultPayload::status},
                                           Field{"error_code", &QueueResultPayload::error_code, true});
// payload_base64 travels as plain text. Reading the record does not decode it, so malformed base64
// shows up only in DecodeBase64.
constexpr auto kPrintSendFields = Fields(Field{"transport", &PrintSendPayload::transport},
                                         Field{"address", &PrintSendPayload::address, true},
                                         Field{"port", &PrintSendPayload::port, true},
                                         Field{"binding_ref", &PrintSendPayload::binding_ref, true},
                                         Field{"payload_base64", &PrintSendPayload::payload_base64},
                                         Field{"timeout_ms", &PrintSendPayload::timeout_ms},
                                         Field{"job_id", &PrintSendPayload::job_id});
// A result with just its status set to sent is written as {"status":"sent"}.
constexpr auto kPrintResultFields = Fields(Field{"status", &PrintResultPayload::status},
                                           Field{"error_code", &PrintResultPayload::error_code, true},
                                           Field{"error_detail_safe", &PrintResultPayload::error_detail_safe, true});
constexpr auto kErrorFields = Fields(Field{"error_code", &ErrorPayload::error_code},
                                     Field{"in_reply_to", &ErrorPayload::in_reply_to, true});

}  // namespace

OrderedJson HelloPayload::ToJSON() const { return internal::Write(*this, kHelloFields); }
// The quoted name is not a JSON key. It starts the error text, as in "HelloPayload.kind: not a
// text", and has to be kept equal to the record's name by hand.
Result<HelloPayload> HelloPayload::FromJSON(const Json& json) {
  return internal::Read<HelloPayload>(json, "HelloPayload", kHelloFields);
}

OrderedJson HelloAckPayload::ToJSON() const { return internal::Write(*this, kHelloAckFields); }
// Types are checked, ranges are not: a heartbeat_interval_ms of 0 or -5 reads without failure.
Result<HelloAckPayload> HelloAckPayload::FromJSON(const Json& json) {
  return internal::Read<HelloAckPayload>(json, "HelloAckPayload", kHelloAckFields);
}

OrderedJson DiscoverRequestPayload::ToJSON() const { return internal::Write(*this, kDiscoverRequestFields); }
Result<DiscoverRequestPayload> DiscoverRequestPayload::FromJSON(const Json& json) {
  return internal::Read<DiscoverRequestPayload>(json, "DiscoverRequestPayload", kDiscoverRequestFields);
}

OrderedJson DiscoveredDevice::ToJSON() const { return internal::Write(*this, kDiscoveredDeviceFields); }
Result<DiscoveredDevice> DiscoveredDevice::FromJSON(const Json& json) {
  return internal::Read<DiscoveredDevice>(json, "DiscoveredDevice", kDiscoveredDeviceFields);
}

OrderedJson DiscoverResultPayload::ToJSON() const { return internal::Write(*this, kDiscoverResultFields); }
// One bad device fails the whole result, and the error names both levels, as in
// "DiscoverResultPayload.devices: DiscoveredDevice.binding_ref: not a text".
Result<DiscoverResultPayload> DiscoverResultPayload::FromJSON(const Json& json) {
  return internal::Read<DiscoverResultPayload>(json, "DiscoverResultPayload", kDiscoverResultFields);
}

OrderedJson QueueEnsurePayload::ToJSON() const { return internal::Write(*this, kQueueEnsureFields); }
Result<QueueEnsurePayload> QueueEnsurePayload::FromJSON(const Json& json) {
  return internal::Read<QueueEnsurePayload>(json, "QueueEnsurePayload", kQueueEnsureFields);
}

OrderedJson QueueUpdatePayload::ToJSON() const { return internal::Write(*this, kQueueUpdateFields); }
Result<QueueUpdatePayload> QueueUpdatePayload::FromJSON(const Json& json) {
  return internal::Read<QueueUpdatePayload>(json, "QueueUpdatePayload", kQueueUpdateFields);
}

OrderedJson QueueDeletePayload::ToJSON() const { return internal::Write(*this, kQueueDeleteFields); }
Result<QueueDeletePayload> QueueDeletePayload::FromJSON(const Json& json) {
  return internal::Read<QueueDeletePayload>(json, "QueueDeletePayload", kQueueDeleteFields);
}

OrderedJson QueueResultPayload::ToJSON() const { return internal::Write(*this, kQueueResultFields); }
Result<QueueResultPayload> QueueResultPayload::FromJSON(const Json& json) {
  return internal::Read<QueueResultPayload>(json, "QueueResultPayload", kQueueResultFields);
}

OrderedJson PrintSendPayload::ToJSON() const { return internal::Write(*this, kPrintSendFields); }
Result<PrintSendPayload> PrintSendPayload::FromJSON(const Json& json) {
  return internal::Read<PrintSendPayload>(json, "PrintSendPayload", kPrintSendFields);
}

OrderedJson PrintResultPayload::ToJSON() const { return internal::Write(*this, kPrintResultFields); }
Result<PrintResultPayload> PrintResultPayload::FromJSON(const Json& json) {
  return internal::Read<PrintResultPayload>(json, "PrintResultPayload", kPrintResultFields);
}

OrderedJson ErrorPayload::ToJSON() const { return internal::Write(*this, kErrorFields); }
Result<ErrorPayload> ErrorPayload::FromJSON(const Json& json) {
  return internal::Read<ErrorPayload>(json, "ErrorPayload", kErrorFields);
}

// Gives padded base64 on one line, without breaks; empty input gives an empty text.
std::string EncodeBase64(std::string_view bytes) {
  // Each started group of three bytes takes four characters, so 4 bytes need 4 * ((4 + 2) / 3) =
  // 8. OpenSSL also writes a null behind them, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Accepts exactly the texts that EncodeBase64 can produce. An empty text passes and gives no
// bytes.
Result<std::string> DecodeBase64(std::string_view text) {
  // Padding always fills the last group of four, so a text of length 3 or 5 is refused before
  // decoding.
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length " + std::to_string(text.size()));
  // OpenSSL takes the length as an int; a larger size would not survive the cast below.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return Fail("illegal base64 data: too long");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Negative when the text holds characters outside the alphabet.
  if (n < 0) return Fail("illegal base64 data");
  // The block decoder counts padding as zero bytes, so n is still a multiple of three. G0A= gives
  // n = 3 with one padding character, which leaves 2 real bytes.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  // The block decoder skips blanks and ignores bits under the padding; only
  // the one canonical text of these bytes is taken.
  if (EncodeBase64(out) != text) return Fail("illegal base64 data: not canonical");
  return out;
}

}  // namespace platform::agentlink
