// The three delivery paths of one iteration and the processing of per-row
// results: single sends, one batch, one sync exchange.
#include <unordered_map>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/syncsender/log.h"
#include "tarvos/internal/pos/app/syncsender/worker.h"

namespace tarvos::pos::app::syncsender {

using ::platform::Error;
using ::platform::Fail;
using ::platform::text::TrimSpace;
using internal::Fields;
using internal::RowData;
using internal::RowFields;
namespace logging = ::tarvos::platform::logging;

namespace {

// Lets success through untouched, so a caller can hand over the status of any mark. On failure the
// prefix goes in front of the error text, which is why the prefixes here end in ": ".
Status Wrapped(const Status& st, std::string prefix) {
  if (st) return st;
  return Fail(Error::Wrap(st.error(), prefix));
}

}  // namespace

// Sends the rows in the order given, one call each, and records each outcome before the next row
// leaves. A refusal suspends only its own row and the loop goes on; the first retryable failure
// ends it with an error, because later events must not overtake the row that waits.
Status Worker::SendSingles(const Context& ctx, const std::vector<sync::OutboxMessage>& rows) {
  for (const auto& row : rows) {
    logging::LogData(Log(), logging::Level::kTrace, "POS sync sender send attempt",
                     RowData(row, "message.send", "attempt", "transfer"),
                     {{"sequence_no", row.sequence_no}, {"event_type", row.command_type}});
    // The timeout covers the send alone: done() ends send_ctx before any mark is written, so a
    // slow send takes no time from the bookkeeping.
    Status sent = [&] {
      auto [send_ctx, done] = Context::WithTimeout(ctx, config_.send_timeout);
      Status st = sender_.Send(send_ctx, row);
      done();
      return st;
    }();
    // Both conditions count. A send that succeeded although ctx ended meanwhile is still marked
    // sent below; a failed one is put down to the stop and not recorded as a failure of the row.
    if (!sent && ctx.Done()) return Stopped(ctx);
    // The marks are written under out instead of ctx, so that a stop arriving during the send does
    // not keep a known outcome from being stored.
    const Context out = OutcomeContext(ctx);
    if (sent) {
      if (auto st = service_.MarkOutboxSent(out, row.id); !st) return Wrapped(st, "mark outbox sent " + row.id + ": ");
      logging::LogData(Log(), logging::Level::kInfo, "POS sync sender delivered outbox message",
                       RowData(row, "message.ack", "success", "write"),
                       {{"sequence_no", row.sequence_no}, {"event_type", row.command_type}});
      continue;
    }
    // Only an error that carries NonRetryableError suspends the row. Anything else, such as a
    // refused connection or an expired send_timeout while ctx still runs, takes the retryable path
    // below.
    if (const auto* refused = sent.error().As<NonRetryableError>()) {
      if (auto st = service_.SuspendOutboxMessage(out, row.id, refused->Reason()); !st) {
        return Wrapped(st, "suspend non-retryable outbox " + row.id + ": ");
      }
      logging::Log(Log(), logging::Level::kWarn, "POS sync sender suspended non-retryable outbox message",
                   RowFields(row, "message.suspend", "rejected", "SEND_NON_RETRYABLE"),
                   {{"outbox_id", row.id}, {"sequence_no", row.sequence_no}, {"event_type", row.command_type},
                    {"error", refused->Reason()}});
      continue;
    }
    logging::Log(Log(), logging::Level::kTrace, "POS sync sender retry decision",
                 RowFields(row, "message.retryable_failure", "attempt", "SEND_RETRYABLE"),
                 {{"outbox_id", row.id}, {"sequence_no", row.sequence_no}, {"event_type", row.command_type},
                  {"error", sent.error()}});
    // Must come before the release, which goes by worker id and not by row: the failed row needs
    // its attempt and error recorded, while the rows behind it go back without either.
    if (auto st = service_.MarkOutboxRetryableFailure(out, row.id, sent.error().Text()); !st) {
      return Wrapped(st, "mark retryable outbox failure " + row.id + ": ");
    }
    // The rows behind it go back untouched, so event order holds.
    if (auto released = service_.ReleaseProcessingOutbox(out, config_.worker_id); !released) {
      return Fail(Error::Wrap(released.error(), "release remaining processing outbox after failure: "));
    }
    return Fail(Error::Wrap(sent.error(), "retryable send failure for outbox " + row.id + ": "));
  }
  return {};
}

// Gives every row the same error, with one call per row. It stops at the first mark that cannot be
// written, so rows after that one keep their state. With no rows it succeeds without doing
// anything.
Status Worker::MarkAllRetryable(const Context& ctx, const std::vector<sync::OutboxMessage>& rows,
                                std::string_view error, std::string_view prefix) {
  for (const auto& row : rows) {
    if (auto st = service_.MarkOutboxRetryableFailure(ctx, row.id, error); !st) {
      return Wrapped(st, std::string(prefix) + row.id + ": ");
    }
  }
  return {};
}

// Sends all rows in one request under one timeout. An error here means the request as a whole has
// no per-row answers, so every row is marked for retry; refusals of single rows arrive as results
// and are sorted out in ProcessBatchResults.
Status Worker::SendBatch(const Context& ctx, BatchSender& batch, const std::vector<sync::OutboxMessage>& rows) {
  logging::Log(Log(), logging::Level::kTrace, "POS sync sender batch send attempt", Fields("batch.send", "attempt"),
               {{"worker_id", config_.worker_id}, {"batch_count", static_cast<int64_t>(rows.size())}});
  auto results = [&] {
    auto [send_ctx, done] = Context::WithTimeout(ctx, config_.send_timeout);
    auto r = batch.SendBatch(send_ctx, rows);
    done();
    return r;
  }();
  if (!results && ctx.Done()) return Stopped(ctx);
  const Context out = OutcomeContext(ctx);
  if (!results) {
    // If the marks themselves fail, that error is returned in place of the send error, since the
    // rows are then not in the state the send error would suggest.
    if (auto st = MarkAllRetryable(out, rows, results.error().Text(), "mark batch retryable outbox failure "); !st) {
      return st;
    }
    return Fail(Error::Wrap(results.error(), "batch send failure: "));
  }
  return ProcessBatchResults(out, rows, *results);
}

// Sends the rows and the stream positions from state in one request, and gets row acks and cloud
// packages back. Rows may be empty, which makes it a pure pull: the marking loops then have
// nothing to do and only the packages matter.
Status Worker::SendExchange(const Context& ctx, ExchangeSender& exchange, const std::vector<sync::OutboxMessage>& rows,
                            const sync::SyncExchangeState& state) {
  sync::SyncExchangeRequest request;
  request.protocol_version = std::string(sync::kSyncExchangeProtocolVersion);
  request.node_device_id = state.node_device_id;
  request.restaurant_id = state.restaurant_id;
  request.auth_token = state.auth_token;
  // The row id travels as the item id of the event; the acks must bring it back, because
  // ProcessBatchResults matches them to rows by it.
  for (const auto& row : rows) request.edge_events.push_back({row.id, {row.payload_json}});
  request.streams = state.streams;
  request.edge_app_version = config_.app_version;

  logging::Log(Log(), logging::Level::kTrace, "POS sync sender exchange attempt", Fields("exchange.send", "attempt"),
               {{"worker_id", config_.worker_id}, {"batch_count", static_cast<int64_t>(rows.size())},
                {"stream_count", static_cast<int64_t>(request.streams.size())}});
  auto answer = [&] {
    auto [send_ctx, done] = Context::WithTimeout(ctx, config_.send_timeout);
    auto r = exchange.Exchange(send_ctx, request);
    done();
    return r;
  }();
  if (!answer && ctx.Done()) return Stopped(ctx);
  const Context out = OutcomeContext(ctx);
  if (!answer) {
    if (auto st = MarkAllRetryable(out, rows, answer.error().Text(), "mark exchange retryable outbox failure "); !st) {
      return st;
    }
    return Fail(Error::Wrap(answer.error(), "exchange send failure: "));
  }
  // Set once an answer has arrived, before its content is handled, so a failed apply or a
  // retryable ack further down does not take it back.
  exchange_answered_ = true;
  // The callback gets the trimmed version and is skipped when nothing is left: " 2.4.0 " is
  // reported as "2.4.0", a blank value not at all.
  std::string cloud_version(TrimSpace(answer->cloud_app_version));
  if (config_.on_cloud_app_version && !cloud_version.empty()) config_.on_cloud_app_version(cloud_version);
  if (!answer->cloud_packages.empty()) {
    // The packages are applied before any ack is processed, so no row is marked sent by an
    // exchange whose packages failed. This runs under ctx, unlike the marks, so a stop can end the
    // apply; the method then returns without marking the rows.
    auto applied = exchange_state_->ApplySyncExchangeCloudPackages(ctx, answer->cloud_packages);
    if (!applied && ctx.Done()) return Stopped(ctx);
    if (!applied) {
      // Accepted rows too: the cloud gets them again under the same event ids.
      if (auto st = MarkAllRetryable(out, rows, applied.error().Text(), "mark exchange apply retryable outbox failure ");
          !st) {
        return st;
      }
      return Fail(Error::Wrap(applied.error(), "apply exchange cloud packages: "));
    }
    // Packages that were all refused or already applied come again unchanged
    // (the checkpoints did not move): pulling at once would only repeat them.
    if (static_cast<int64_t>(answer->cloud_packages.size()) >= config_.cloud_package_burst_threshold &&
        *applied > 0) {
      force_cloud_pull_ = true;
    }
  }
  return ProcessBatchResults(out, rows, answer->edge_acks);
}

// Turns the answers into row states in two passes: accepted rows together, then each row in order
// for the rest. Every row is handled before a retryable one makes the call fail, and answers for
// ids outside rows have no effect.
Status Worker::ProcessBatchResults(const Context& ctx, const std::vector<sync::OutboxMessage>& rows,
                                   const std::vector<BatchSendResult>& results) {
  // Keys and pointers refer into results, so results must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, const BatchSendResult*> by_id;
  for (const auto& result : results) {
    if (TrimSpace(result.outbox_id).empty()) continue;
    by_id[result.outbox_id] = &result;  // a later answer for the same row wins
  }
  // The accepted rows are marked first, all in one transaction.
  std::vector<std::string> accepted;
  for (const auto& row : rows) {
    // Looks at the winning answer only: a row that was accepted and later rejected in the same
    // list is not marked sent here.
    if (auto found = by_id.find(row.id); found != by_id.end() && found->second->status == kBatchAccepted) {
      accepted.push_back(row.id);
    }
  }
  if (!accepted.empty()) {
    if (auto st = service_.MarkOutboxSentMany(ctx, accepted); !st) {
      // The mark covers all accepted rows, but the message names just the first. No other row has
      // been touched when this returns.
      return Wrapped(st, "mark outbox sent " + accepted.front() + ": ");
    }
  }
  bool retryable = false;
  for (const auto& row : rows) {
    auto found = by_id.find(row.id);
    // Silence about a row is not taken as acceptance: it is sent again later.
    if (found == by_id.end()) {
      if (auto st = service_.MarkOutboxRetryableFailure(ctx, row.id, "cloud batch ack did not include outbox item result");
          !st) {
        return Wrapped(st, "mark missing batch result retryable " + row.id + ": ");
      }
      retryable = true;
      continue;
    }
    const BatchSendResult& result = *found->second;
    std::string reason(TrimSpace(result.reason));
    // The first pass has already marked this row; only its log line remains.
    if (result.status == kBatchAccepted) {
      logging::LogData(Log(), logging::Level::kInfo, "POS sync sender delivered outbox message",
                       RowData(row, "message.ack", "success", "write"),
                       {{"sequence_no", row.sequence_no}, {"event_type", row.command_type}});
    } else if (result.status == kBatchRejected) {
      if (reason.empty()) reason = "cloud rejected sync event item";
      if (auto st = service_.SuspendOutboxMessage(ctx, row.id, reason); !st) {
        return Wrapped(st, "suspend non-retryable outbox " + row.id + ": ");
      }
      logging::Log(Log(), logging::Level::kWarn, "POS sync sender suspended non-retryable outbox message",
                   RowFields(row, "message.suspend", "rejected", "SEND_NON_RETRYABLE"),
                   {{"outbox_id", row.id}, {"sequence_no", row.sequence_no}, {"event_type", row.command_type},
                    {"error", reason}});
    } else if (result.status == kBatchRetryable) {
      if (reason.empty()) reason = "cloud retryable sync event item failure";
      if (auto st = service_.MarkOutboxRetryableFailure(ctx, row.id, reason); !st) {
        return Wrapped(st, "mark retryable outbox failure " + row.id + ": ");
      }
      logging::Log(Log(), logging::Level::kTrace, "POS sync sender retry decision",
                   RowFields(row, "message.retryable_failure", "attempt", "SEND_RETRYABLE"),
                   {{"outbox_id", row.id}, {"sequence_no", row.sequence_no}, {"event_type", row.command_type},
                    {"error", reason}});
      retryable = true;
    } else {
      // A status this code does not know leaves the row retryable instead of suspending it.
      if (auto st = service_.MarkOutboxRetryableFailure(ctx, row.id, "cloud returned unknown batch item status"); !st) {
        return Wrapped(st, "mark unknown batch status retryable " + row.id + ": ");
      }
      retryable = true;
    }
  }
  // Reported only now, so one retryable row does not keep the rows after it from being marked.
  // Rejected rows alone do not make the call fail.
  if (retryable) return Fail("batch send returned retryable item failures");
  return {};
}

}  // namespace tarvos::pos::app::syncsender
