/*
 * Carries out discovery, queue and print requests: each method reads or writes device records in
 * the store, calls the device port and turns the outcome into an answer plus a log record.
 * EnsureQueue, UpdateQueue and SendPrint need a stored device, which Discover puts there under its
 * trimmed binding reference. Once the port has done its work, the store write that follows is best
 * effort and cannot change the answer. Failures are answered with a short code, not with the
 * error's own text.
 */
#include "quillon/internal/service/service.h"

#include "platform/agentlink/limits.h"
#include "platform/clock/rfc3339.h"
#include "platform/text/text.h"

namespace quillon::service {

using ::platform::text::TrimSpace;
using logging::Attr;

namespace {

constexpr std::string_view kStatusFailed = "failed";
constexpr std::chrono::milliseconds kDefaultDiscoverLimit{10000};

// Whitespace alone counts as not given. This only feeds the flags in the log; the queue and driver
// names of an ensure or update reach the port untrimmed.
bool Given(std::string_view text) { return !TrimSpace(text).empty(); }

// Keeps operation, action and result in front, in this order, for the records written here; With
// adds the rest behind them.
std::vector<Attr> Head(std::string_view operation, std::string_view action, std::string_view result) {
  return {{"operation", operation}, {"action", action}, {"result", result}};
}

std::vector<Attr> With(std::vector<Attr> head, std::initializer_list<Attr> rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// One builder for the ensure, update and delete answers; only a failed status comes with a code.
agentlink::QueueResultPayload Queue(std::string_view status, std::string_view code = {}) {
  return {.status = std::string(status), .error_code = std::string(code)};
}

// The detail text stays empty in every answer, so the code is all that tells corvane why a print
// failed.
agentlink::PrintResultPayload Print(std::string_view status, std::string_view code = {}) {
  return {.status = std::string(status), .error_code = std::string(code), .error_detail_safe = ""};
}

}  // namespace

// The first match wins. A missing store row counts as an offline printer, and whatever has no code
// of its own, such as a foreign error let through by the port, ends as io_error just like
// kIOError.
std::string MapIOError(const ::platform::Error& error) {
  if (error.Is(kAccessDenied)) return "access_denied";
  if (error.Is(kPrinterOffline) || error.Is(store::kNoRows)) return "printer_offline";
  if (error.Is(kQueuePaused)) return "queue_paused";
  return "io_error";
}

Service::Service(store::Store& store, DeviceIO* io, std::shared_ptr<const ::platform::clock::Clock> clock,
                 std::shared_ptr<const logging::Logger> logger)
    : store_(store), io_(io), clock_(std::move(clock)), log_(std::move(logger)) {}

// Scans, then for each printer merges the stored record, tries to get a queue if none is ready,
// stores the result and lists it. A skipped scan, a failed scan and a scan without printers all
// answer with an empty list; only the log tells them apart.
std::vector<agentlink::DiscoveredDevice> Service::Discover(const Context& ctx,
                                                          const agentlink::DiscoverRequestPayload& req) {
  constexpr std::string_view kOp = "adapter.discover";
  // Both conditions go into the record, so the log shows which of them caused the skip.
  if (!req.scan_usb || io_ == nullptr) {
    log_->Info("quillon discovery skipped",
               With(Head(kOp, "discover_usb", "skipped"), {{"scan_usb", req.scan_usb}, {"device_io_ready", io_ != nullptr}}));
    return {};
  }
  // The devices and the print system are asked within the request's limit,
  // so the answer is there before corvane stops waiting; the store is not
  // cut short by it.
  auto [io_ctx, io_done] = Context::WithTimeout(ctx, agentlink::RequestLimit(req.timeout_ms, kDefaultDiscoverLimit));
  // The scan and the EnsureQueue calls in the loop share this one context: time spent on the scan
  // is no longer there for the queues.
  auto found = io_->DiscoverUSB(io_ctx);
  if (!found) {
    io_done();
    log_->Warn("quillon discovery failed",
               With(Head(kOp, "discover_usb", "failed"), {{"error_code", MapIOError(found.error())}}));
    return {};
  }
  // Taken once, so the printers of one scan carry the same time.
  const std::string seen_at = ::platform::clock::FormatRFC3339(Now());
  std::vector<agentlink::DiscoveredDevice> out;
  for (const DiscoveredUSBDevice& usb : *found) {
    // Starts from the port's report with no queue name. Any queue state other than ready is
    // reduced to unconfigured, so two values are enough for the checks below.
    store::DiscoveredDevice record{.binding_ref = std::string(TrimSpace(usb.binding_ref)),
                                   .transport = std::string(store::kTransportUSB),
                                   .display_vendor = usb.display_vendor,
                                   .display_model = usb.display_model,
                                   .display_label = usb.display_label,
                                   .queue_state = std::string(usb.queue_state == store::kQueueReady
                                                                  ? store::kQueueReady
                                                                  : store::kQueueUnconfigured),
                                   .seen_at = seen_at,
                                   .raw_device_path = usb.raw_device_path,
                                   .queue_name = ""};
    // The reference is the key to the store and the path must not be blank, so a printer lacking
    // either is neither stored nor listed. The path is trimmed only for this test and is kept as
    // reported.
    if (record.binding_ref.empty() || TrimSpace(record.raw_device_path).empty()) continue;
    // The name has to be carried over before the record is written back, or the write would hold
    // an empty one. A failed read is treated like a printer seen for the first time.
    if (auto stored = store_.GetDiscoveredDevice(ctx, record.binding_ref)) {
      record.queue_name = stored->queue_name;
      // A stored ready state beats the port's report: stored ready and reported unconfigured gives
      // ready, and EnsureQueue below is not called.
      if (stored->queue_state == store::kQueueReady) record.queue_state = store::kQueueReady;
    }
    if (record.queue_state != store::kQueueReady) {
      // No name or driver is asked for here; the stored name travels in the record. A failure
      // costs the printer only its ready state, and the loop goes on to store and list it as
      // unconfigured.
      auto queue = io_->EnsureQueue(io_ctx, record, QueueOptions{});
      if (queue) {
        record.queue_state = store::kQueueReady;
        // An empty answer means no news about the name, so the stored one stays.
        if (!queue->empty()) record.queue_name = *queue;
      } else {
        log_->Warn("quillon auto queue ensure failed",
                   With(Head(kOp, "queue.ensure", "failed"),
                        {{"error_code", MapIOError(queue.error())}, {"binding_ref", record.binding_ref}}));
      }
    }
    // The answer lists what was found even when it could not be kept.
    (void)store_.UpsertDiscoveredDevice(ctx, record);
    // The device path is left out of the answer; it goes only into the store.
    out.push_back({.binding_ref = record.binding_ref,
                   .transport = record.transport,
                   .display_vendor = record.display_vendor,
                   .display_model = record.display_model,
                   .display_label = record.display_label,
                   .queue_name = std::string(TrimSpace(record.queue_name)),
                   .queue_state = record.queue_state,
                   .seen_at = record.seen_at});
  }
  // Ended only now because the loop still runs port calls under io_ctx.
  io_done();
  log_->Info("quillon discovery completed",
             With(Head(kOp, "discover_usb", "success"), {{"device_count", out.size()}}));
  return out;
}

// Has the port make or confirm a queue for a stored device, then marks the record ready. The
// answer is ready or failed; the queue's name goes to the store and the log, not into the answer.
agentlink::QueueEnsureResultPayload Service::EnsureQueue(const Context& ctx, const agentlink::QueueEnsurePayload& req) {
  constexpr std::string_view kOp = "adapter.queue";
  const std::string ref(TrimSpace(req.binding_ref));
  // Joins the log record and the answer, so no failing exit can return a code without logging it.
  auto failed = [&](std::string_view code) {
    log_->Warn("quillon queue ensure failed",
               With(Head(kOp, "queue.ensure", "failed"), {{"error_code", code}, {"binding_ref", ref}}));
    return Queue(kStatusFailed, code);
  };
  auto device = store_.GetDiscoveredDevice(ctx, ref);
  // Checked before the port, so an unknown device gets printer_offline even in a service without
  // devices. Any failed store read ends here too, not just a missing row.
  if (!device) return failed("printer_offline");
  if (io_ == nullptr) return failed("unknown");
  log_->Info("quillon queue ensure started",
             With(Head(kOp, "queue.ensure", "started"), {{"binding_ref", ref},
                                                          {"stored_queue_state", device->queue_state},
                                                          {"queue_name_provided", Given(req.queue_name)},
                                                          {"driver_name_provided", Given(req.driver_name)}}));
  // The limit covers the port call alone. The store write below uses ctx, so a port call that used
  // up nearly all its time does not cut the record short.
  auto [io_ctx, io_done] = Context::WithTimeout(ctx, agentlink::kQueueRequestLimit);
  auto queue = io_->EnsureQueue(io_ctx, *device, {.queue_name = req.queue_name, .driver_name = req.driver_name});
  io_done();
  if (!queue) return failed(MapIOError(queue.error()));
  // The stored record is changed in place, which keeps its other fields, such as the device path,
  // as Discover wrote them.
  device->queue_state = store::kQueueReady;
  if (!queue->empty()) device->queue_name = *queue;
  (void)store_.UpsertDiscoveredDevice(ctx, *device);  // the queue exists; a lost record is made again
  log_->Info("quillon queue ensure completed",
             With(Head(kOp, "queue.ensure", "success"),
                  {{"binding_ref", ref}, {"queue_state", device->queue_state}, {"queue_name", device->queue_name}}));
  return Queue("ready");
}

// Same course as EnsureQueue, with a new name passed along as well. The answer is updated or
// failed.
agentlink::QueueUpdateResultPayload Service::UpdateQueue(const Context& ctx, const agentlink::QueueUpdatePayload& req) {
  constexpr std::string_view kOp = "adapter.queue";
  const std::string ref(TrimSpace(req.binding_ref));
  auto failed = [&](std::string_view code) {
    log_->Warn("quillon queue update failed",
               With(Head(kOp, "queue.update", "failed"), {{"error_code", code}, {"binding_ref", ref}}));
    return Queue(kStatusFailed, code);
  };
  auto device = store_.GetDiscoveredDevice(ctx, ref);
  if (!device) return failed("printer_offline");
  if (io_ == nullptr) return failed("unknown");
  log_->Info("quillon queue update started",
             With(Head(kOp, "queue.update", "started"), {{"binding_ref", ref},
                                                          {"queue_name_provided", Given(req.queue_name)},
                                                          {"new_queue_name_provided", Given(req.new_queue_name)},
                                                          {"driver_name_provided", Given(req.driver_name)}}));
  auto [io_ctx, io_done] = Context::WithTimeout(ctx, agentlink::kQueueRequestLimit);
  auto queue = io_->UpdateQueue(
      io_ctx, *device,
      {.queue_name = req.queue_name, .new_queue_name = req.new_queue_name, .driver_name = req.driver_name});
  io_done();
  if (!queue) return failed(MapIOError(queue.error()));
  // The record takes the name the port reports, not the one requested, since the port decides
  // which name is in use afterwards. An empty report leaves the stored name.
  if (!queue->empty()) device->queue_name = *queue;
  device->queue_state = store::kQueueReady;
  (void)store_.UpsertDiscoveredDevice(ctx, *device);  // the queue changed; the answer says so
  log_->Info("quillon queue update completed",
             With(Head(kOp, "queue.update", "success"), {{"binding_ref", ref}, {"queue_name", device->queue_name}}));
  return Queue("updated");
}

// Accepts a reference, a queue name or both; a name in the request wins over the stored one. The
// answer is deleted, not_found or failed.
agentlink::QueueDeleteResultPayload Service::DeleteQueue(const Context& ctx, const agentlink::QueueDeletePayload& req) {
  constexpr std::string_view kOp = "adapter.queue";
  const std::string ref(TrimSpace(req.binding_ref));
  // Trimmed up front so that a name of spaces counts as missing and the stored name can take its
  // place below.
  std::string name(TrimSpace(req.queue_name));
  log_->Info("quillon queue delete started",
             With(Head(kOp, "queue.delete", "started"), {{"binding_ref", ref}, {"queue_name_provided", !name.empty()}}));
  // Stays empty when the request has no reference; the queue is then deleted by name alone and no
  // device record is touched.
  std::optional<store::DiscoveredDevice> device;
  if (!ref.empty()) {
    auto stored = store_.GetDiscoveredDevice(ctx, ref);
    // A reference that cannot be read from the store ends the request here, even if a queue name
    // came with it.
    if (!stored) {
      log_->Warn("quillon queue delete not found", With(Head(kOp, "queue.delete", "not_found"), {{"binding_ref", ref}}));
      return Queue("not_found");
    }
    device = std::move(*stored);
    if (name.empty()) name = std::string(TrimSpace(device->queue_name));
  }
  // The name is logged only for a failure of the port call; the earlier exits happen before the
  // port was asked about any queue.
  auto failed = [&](std::string_view code, bool with_name) {
    auto attrs = With(Head(kOp, "queue.delete", "failed"), {{"error_code", code}, {"binding_ref", ref}});
    if (with_name) attrs.emplace_back("queue_name", name);
    log_->Warn("quillon queue delete failed", attrs);
    return Queue(kStatusFailed, code);
  };
  // Reached when neither the request nor the stored record names a queue, for example for a known
  // printer whose queue was deleted before.
  if (name.empty()) return failed("printer_offline", false);
  if (io_ == nullptr) return failed("unknown", false);
  auto [io_ctx, io_done] = Context::WithTimeout(ctx, agentlink::kQueueRequestLimit);
  auto removed = io_->DeleteQueue(io_ctx, name);
  io_done();
  if (!removed) return failed(MapIOError(removed.error()), true);
  // Runs for both outcomes, so the record stops claiming a ready queue even if the port found none
  // to remove. With the state back at unconfigured, the next Discover asks for a queue again
  // unless the port itself reports ready.
  if (device) {
    device->queue_state = store::kQueueUnconfigured;
    device->queue_name.clear();
    (void)store_.UpsertDiscoveredDevice(ctx, *device);  // the queue is gone either way; the answer says so
  }
  // The call succeeded either way; the flag only decides between deleted and not_found.
  if (*removed) {
    log_->Info("quillon queue delete completed",
               With(Head(kOp, "queue.delete", "success"), {{"binding_ref", ref}, {"queue_name", name}}));
    return Queue("deleted");
  }
  log_->Info("quillon queue delete not found",
             With(Head(kOp, "queue.delete", "not_found"), {{"binding_ref", ref}, {"queue_name", name}}));
  return Queue("not_found");
}

// Prints a job at most once after it is recorded as sent: the first send of job j1 writes the
// bytes and records it, a second finds that record and answers sent without a write. The order of
// checks matters: transport and job id first, then the record of earlier sends, and only then
// device, payload and port.
agentlink::PrintResultPayload Service::SendPrint(const Context& ctx, std::string_view request_id,
                                                 const agentlink::PrintSendPayload& req) {
  constexpr std::string_view kOp = "adapter.print";
  const std::string ref(TrimSpace(req.binding_ref));
  const std::string job_id(TrimSpace(req.job_id));
  const std::string transport(TrimSpace(req.transport));
  // This exit and the next return before the store is used, so such requests leave no attempt in
  // the audit.
  if (transport != store::kTransportUSB) {
    log_->Warn("quillon print send rejected", With(Head(kOp, "print.send", "failed"),
                                                   {{"error_code", "unsupported_format"}, {"transport", transport}}));
    return Print(kStatusFailed, "unsupported_format");
  }
  // The job id is the key for finding earlier sends; without one a resend could not be recognised,
  // so nothing is printed.
  if (job_id.empty()) {
    log_->Warn("quillon print send rejected",
               With(Head(kOp, "print.send", "failed"),
                    {{"error_code", "unknown"}, {"binding_ref", ref}, {"job_id_present", false}}));
    return Print(kStatusFailed, "unknown");
  }
  // Stands before the device lookup, so a resend of a finished job is answered as sent even if its
  // printer is no longer known. A job stored with any other status, such as failed, goes on and is
  // printed again.
  if (auto state = store_.GetPrintSendState(ctx, job_id); state && state->status == store::kSendSent) {
    // Counted so the audit shows every resend; the answer stands without it.
    (void)store_.RecordPrintSendAttempt(ctx, job_id, request_id, req.binding_ref, store::kSendSent, "", Now());
    log_->Info("quillon print send deduplicated",
               With(Head(kOp, "print.send", "deduplicated"), {{"binding_ref", ref}, {"job_id_present", true}}));
    return Print(store::kSendSent);
  }
  auto device = store_.GetDiscoveredDevice(ctx, ref);
  if (!device) return RecordSendFailure(ctx, job_id, request_id, req.binding_ref, "printer_offline");
  // The payload is decoded in full before the port is called, so broken base64 cannot leave part
  // of a job on the printer.
  auto bytes = agentlink::DecodeBase64(req.payload_base64);
  if (!bytes) return RecordSendFailure(ctx, job_id, request_id, req.binding_ref, "unsupported_format");
  if (io_ == nullptr) return RecordSendFailure(ctx, job_id, request_id, req.binding_ref, "unknown");
  // Unlike in the queue calls, the limit goes to the port as an argument and ctx is passed on as
  // it came. The port ends an overlong write with kIOError, which is answered as io_error.
  const std::chrono::milliseconds limit = agentlink::RequestLimit(req.timeout_ms, kDefaultWriteLimit);
  // A payload that decodes to no bytes skips the port but is still recorded and answered as sent.
  if (!bytes->empty()) {
    if (auto written = io_->WriteRawUSB(ctx, *device, *bytes, limit); !written) {
      return RecordSendFailure(ctx, job_id, request_id, req.binding_ref, MapIOError(written.error()));
    }
  }
  // The bytes reached the printer: the answer is "sent" even if the record is lost.
  (void)store_.RecordPrintSendAttempt(ctx, job_id, request_id, req.binding_ref, store::kSendSent, "", Now());
  // payload_bytes is the size after decoding, the count handed to the port.
  log_->Info("quillon print send completed",
             With(Head(kOp, "print.send", "success"), {{"binding_ref", ref},
                                                       {"job_id_present", true},
                                                       {"payload_bytes", bytes->size()},
                                                       {"timeout_ms", limit.count()}}));
  return Print(store::kSendSent);
}

// The shared failing exit of SendPrint once transport and job id have passed: it records the
// attempt as failed, logs it and builds the answer. Because the status is not sent, the same job
// id may be tried again. The store gets the reference as requested, the log a trimmed one.
agentlink::PrintResultPayload Service::RecordSendFailure(const Context& ctx, const std::string& job_id,
                                                         std::string_view request_id, const std::string& binding_ref,
                                                         std::string_view code) {
  // A lost failure record only means the next send prints again, as it would anyway.
  (void)store_.RecordPrintSendAttempt(ctx, job_id, request_id, binding_ref, store::kSendFailed, code, Now());
  log_->Warn("quillon print send failed",
             With(Head("adapter.print", "print.send", "failed"),
                  {{"error_code", code}, {"binding_ref", std::string(TrimSpace(binding_ref))}, {"job_id_present", true}}));
  return Print(kStatusFailed, code);
}

}  // namespace quillon::service
