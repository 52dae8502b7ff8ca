#include "platform/agentlink/payloads.h"

#include <openssl/evp.h>

#include <cstdint>

#include "platform/agentlink/fields.h"

namespace platform::agentlink {

using internal::FieldReader;
using internal::PutInt;
using internal::PutList;
using internal::PutText;

namespace {

// FromJSON's common tail: the record when every field read.
template <class Record>
Result<Record> Finish(const FieldReader& reader, Record record) {
  if (auto st = reader.Done(); !st) return Fail(st.error());
  return record;
}

}  // namespace

OrderedJson HelloPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "kind", kind);
  PutText(out, "adapter_version", adapter_version);
  PutList(out, "capabilities", capabilities);
  PutText(out, "instance_id", instance_id);
  PutText(out, "token", token, true);
  return out;
}

Result<HelloPayload> HelloPayload::FromJSON(const Json& json) {
  HelloPayload p;
  FieldReader r(json, "HelloPayload");
  r.Text("kind", p.kind)
      .Text("adapter_version", p.adapter_version)
      .Texts("capabilities", p.capabilities)
      .Text("instance_id", p.instance_id)
      .Text("token", p.token);
  return Finish(r, std::move(p));
}

OrderedJson HelloAckPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "core_version", core_version);
  PutInt(out, "heartbeat_interval_ms", heartbeat_interval_ms);
  return out;
}

Result<HelloAckPayload> HelloAckPayload::FromJSON(const Json& json) {
  HelloAckPayload p;
  FieldReader r(json, "HelloAckPayload");
  r.Text("core_version", p.core_version).Int("heartbeat_interval_ms", p.heartbeat_interval_ms);
  return Finish(r, std::move(p));
}

OrderedJson DiscoverRequestPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  out["scan_usb"] = scan_usb;
  out["scan_network"] = scan_network;
  PutList(out, "network_ports", network_ports, true);
  PutList(out, "network_targets", network_targets, true);
  PutInt(out, "timeout_ms", timeout_ms);
  return out;
}

Result<DiscoverRequestPayload> DiscoverRequestPayload::FromJSON(const Json& json) {
  DiscoverRequestPayload p;
  FieldReader r(json, "DiscoverRequestPayload");
  r.Bool("scan_usb", p.scan_usb)
      .Bool("scan_network", p.scan_network)
      .Ints("network_ports", p.network_ports)
      .Texts("network_targets", p.network_targets)
      .Int("timeout_ms", p.timeout_ms);
  return Finish(r, std::move(p));
}

OrderedJson DiscoveredDevice::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "binding_ref", binding_ref);
  PutText(out, "transport", transport);
  PutText(out, "display_vendor", display_vendor, true);
  PutText(out, "display_model", display_model, true);
  PutText(out, "display_label", display_label);
  PutText(out, "queue_name", queue_name, true);
  PutText(out, "queue_state", queue_state);
  PutText(out, "seen_at", seen_at);
  return out;
}

Result<DiscoveredDevice> DiscoveredDevice::FromJSON(const Json& json) {
  DiscoveredDevice p;
  FieldReader r(json, "DiscoveredDevice");
  r.Text("binding_ref", p.binding_ref)
      .Text("transport", p.transport)
      .Text("display_vendor", p.display_vendor)
      .Text("display_model", p.display_model)
      .Text("display_label", p.display_label)
      .Text("queue_name", p.queue_name)
      .Text("queue_state", p.queue_state)
      .Text("seen_at", p.seen_at);
  return Finish(r, std::move(p));
}

OrderedJson DiscoverResultPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutList(out, "devices", devices);
  return out;
}

Result<DiscoverResultPayload> DiscoverResultPayload::FromJSON(const Json& json) {
  DiscoverResultPayload p;
  FieldReader r(json, "DiscoverResultPayload");
  r.Records("devices", p.devices);
  return Finish(r, std::move(p));
}

OrderedJson QueueEnsurePayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "binding_ref", binding_ref);
  PutText(out, "queue_name", queue_name, true);
  PutText(out, "driver_name", driver_name, true);
  return out;
}

Result<QueueEnsurePayload> QueueEnsurePayload::FromJSON(const Json& json) {
  QueueEnsurePayload p;
  FieldReader r(json, "QueueEnsurePayload");
  r.Text("binding_ref", p.binding_ref).Text("queue_name", p.queue_name).Text("driver_name", p.driver_name);
  return Finish(r, std::move(p));
}

OrderedJson QueueUpdatePayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "binding_ref", binding_ref);
  PutText(out, "queue_name", queue_name, true);
  PutText(out, "new_queue_name", new_queue_name, true);
  PutText(out, "driver_name", driver_name, true);
  return out;
}

Result<QueueUpdatePayload> QueueUpdatePayload::FromJSON(const Json& json) {
  QueueUpdatePayload p;
  FieldReader r(json, "QueueUpdatePayload");
  r.Text("binding_ref", p.binding_ref)
      .Text("queue_name", p.queue_name)
      .Text("new_queue_name", p.new_queue_name)
      .Text("driver_name", p.driver_name);
  return Finish(r, std::move(p));
}

OrderedJson QueueDeletePayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "binding_ref", binding_ref, true);
  PutText(out, "queue_name", queue_name, true);
  return out;
}

Result<QueueDeletePayload> QueueDeletePayload::FromJSON(const Json& json) {
  QueueDeletePayload p;
  FieldReader r(json, "QueueDeletePayload");
  r.Text("binding_ref", p.binding_ref).Text("queue_name", p.queue_name);
  return Finish(r, std::move(p));
}

OrderedJson QueueResultPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "status", status);
  PutText(out, "error_code", error_code, true);
  return out;
}

Result<QueueResultPayload> QueueResultPayload::FromJSON(const Json& json) {
  QueueResultPayload p;
  FieldReader r(json, "QueueResultPayload");
  r.Text("status", p.status).Text("error_code", p.error_code);
  return Finish(r, std::move(p));
}

OrderedJson PrintSendPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "transport", transport);
  PutText(out, "address", address, true);
  PutInt(out, "port", port, true);
  PutText(out, "binding_ref", binding_ref, true);
  PutText(out, "payload_base64", payload_base64);
  PutInt(out, "timeout_ms", timeout_ms);
  PutText(out, "job_id", job_id);
  return out;
}

Result<PrintSendPayload> PrintSendPayload::FromJSON(const Json& json) {
  PrintSendPayload p;
  FieldReader r(json, "PrintSendPayload");
  r.Text("transport", p.transport)
      .Text("address", p.address)
      .Int("port", p.port)
      .Text("binding_ref", p.binding_ref)
      .Text("payload_base64", p.payload_base64)
      .Int("timeout_ms", p.timeout_ms)
      .Text("job_id", p.job_id);
  return Finish(r, std::move(p));
}

OrderedJson PrintResultPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "status", status);
  PutText(out, "error_code", error_code, true);
  PutText(out, "error_detail_safe", error_detail_safe, true);
  return out;
}

Result<PrintResultPayload> PrintResultPayload::FromJSON(const Json& json) {
  PrintResultPayload p;
  FieldReader r(json, "PrintResultPayload");
  r.Text("status", p.status).Text("error_code", p.error_code).Text("error_detail_safe", p.error_detail_safe);
  return Finish(r, std::move(p));
}

OrderedJson ErrorPayload::ToJSON() const {
  OrderedJson out = OrderedJson::object();
  PutText(out, "error_code", error_code);
  PutText(out, "in_reply_to", in_reply_to, true);
  return out;
}

Result<ErrorPayload> ErrorPayload::FromJSON(const Json& json) {
  ErrorPayload p;
  FieldReader r(json, "ErrorPayload");
  r.Text("error_code", p.error_code).Text("in_reply_to", p.in_reply_to);
  return Finish(r, std::move(p));
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length " + std::to_string(text.size()));
  if (text.size() > static_cast<size_t>(INT32_MAX)) return Fail("illegal base64 data: too long");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return Fail("illegal base64 data");
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  // The block decoder skips blanks and ignores bits under the padding; only
  // the one canonical text of these bytes is taken.
  if (EncodeBase64(out) != text) return Fail("illegal base64 data: not canonical");
  return out;
}

}  // namespace platform::agentlink
