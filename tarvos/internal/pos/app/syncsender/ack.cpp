#include "tarvos/internal/pos/app/syncsender/ack.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/sync/direction.h"
#include "tarvos/internal/pos/domain/sync/enums.h"

namespace tarvos::pos::app::syncsender {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Quote;
using ::platform::text::TrimSpace;
using Json = nlohmann::json;

namespace {

std::string Lower(std::string_view text) {
  std::string out(TrimSpace(text));
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Answers are read leniently: a missing key is empty, a key of the wrong type
// makes the whole answer unreadable.
Result<Json> ReadObject(std::string_view body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail("syntax error in JSON text");
  if (!j.is_object()) return Fail("JSON value is not an object");
  return j;
}

Result<std::string> TextAt(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(fmt::format("key {} is not a text", Quote(key)));
  return it->get<std::string>();
}

Result<std::string> EnvelopeEventID(const sync::OutboxMessage& row) {
  auto envelope = ReadObject(row.payload_json);
  Result<std::string> id = envelope ? TextAt(*envelope, "event_id") : Result<std::string>(Fail(envelope.error()));
  if (!id) return Fail(Error::Wrap(id.error(), "outbox payload is not a valid SyncEnvelope: "));
  return id;
}

// The text of a non-2xx answer; empty for 2xx.
std::string RefusalText(int http_status, std::string_view body) {
  return fmt::format("cloud receiver returned HTTP {}: {}", http_status, TrimSpace(body));
}

bool WorthRetrying(int http_status) { return http_status == 429 || http_status >= 500; }
bool Success(int http_status) { return http_status >= 200 && http_status <= 299; }

Status AsNonRetryable(Status st) {
  if (st) return st;
  return Fail(NonRetryable(st.error().Text()));
}

}  // namespace

std::string BlockedDirectionReason(const sync::OutboxMessage& row) {
  if (row.origin != sync::kCommandOriginEdgeDevice) {
    return fmt::format("sync direction blocked: origin {} is not Edge runtime origin", Quote(row.origin));
  }
  if (!row.sync_direction.empty() && row.sync_direction != sync::kSyncDirectionEdgeToCloud) {
    return fmt::format("sync direction blocked: outbox row direction is {}", Quote(row.sync_direction));
  }
  if (!sync::IsEdgeToCloudEventType(row.command_type)) {
    return fmt::format("sync direction blocked: {} is Cloud-managed/configuration or unsupported Edge->Cloud event",
                       row.command_type);
  }
  return {};
}

Status ValidateAckEventID(std::string_view ack_event_id, const sync::OutboxMessage& row) {
  auto expected = EnvelopeEventID(row);
  if (!expected) return Fail(expected.error());
  if (TrimSpace(ack_event_id).empty()) return {};
  if (ack_event_id != *expected) {
    return Fail(fmt::format("cloud ack event_id {} does not match outbox event_id {}", Quote(ack_event_id),
                            Quote(*expected)));
  }
  return {};
}

Status ValidateAck(std::string_view body, const sync::OutboxMessage& row) {
  auto expected = EnvelopeEventID(row);
  if (!expected) return Fail(expected.error());
  auto ack = ReadObject(body);
  Result<std::string> status = ack ? TextAt(*ack, "status") : Result<std::string>(Fail(ack.error()));
  Result<std::string> event_id = status ? TextAt(*ack, "event_id") : Result<std::string>(Fail(status.error()));
  if (!event_id) return Fail(Error::Wrap(event_id.error(), "cloud ack is not valid JSON: "));
  if (*status != kBatchAccepted) return Fail(fmt::format("cloud ack status {} is not accepted", Quote(*status)));
  return ValidateAckEventID(*event_id, row);
}

Status CheckSingleAnswer(int http_status, std::string_view body, const sync::OutboxMessage& row) {
  if (Success(http_status)) return AsNonRetryable(ValidateAck(body, row));
  if (WorthRetrying(http_status)) return Fail(RefusalText(http_status, body));
  return Fail(NonRetryable(RefusalText(http_status, body)));
}

Result<std::vector<BatchSendResult>> CheckBatchAnswer(int http_status, std::string_view body,
                                                      const std::vector<sync::OutboxMessage>& rows) {
  std::vector<BatchSendResult> results;
  if (!Success(http_status)) {
    std::string text = RefusalText(http_status, body);
    if (WorthRetrying(http_status)) return Fail(text);
    for (const auto& row : rows) results.push_back({row.id, std::string(kBatchRejected), text});
    return results;
  }
  auto unreadable = [](const Error& e) { return Fail(Error::Wrap(e, "cloud batch ack is not valid JSON: ")); };
  auto answer = ReadObject(body);
  if (!answer) return unreadable(answer.error());
  auto items = answer->find("items");
  if (items == answer->end() || items->is_null()) return results;
  if (!items->is_array()) return unreadable(Error("key \"items\" is not a list"));
  for (const Json& item : *items) {
    if (!item.is_object()) return unreadable(Error("an item is not an object"));
    auto index_at = item.find("index");
    int64_t index = 0;
    if (index_at != item.end() && !index_at->is_null()) {
      if (!index_at->is_number_integer()) return unreadable(Error("key \"index\" is not an integer"));
      index = index_at->get<int64_t>();
    }
    auto status = TextAt(item, "status");
    auto error = status ? TextAt(item, "error") : status;
    if (!error) return unreadable(error.error());
    const Json* ack = nullptr;
    if (auto a = item.find("ack"); a != item.end() && !a->is_null()) {
      if (!a->is_object()) return unreadable(Error("key \"ack\" is not an object"));
      ack = &*a;
    }
    if (index < 0 || index >= static_cast<int64_t>(rows.size())) continue;
    const sync::OutboxMessage& row = rows[static_cast<size_t>(index)];
    std::string reason(TrimSpace(*error));
    std::string kind = Lower(*status);
    if (kind == kBatchAccepted) {
      auto ack_status = ack ? TextAt(*ack, "status") : Result<std::string>(std::string());
      auto ack_event = ack && ack_status ? TextAt(*ack, "event_id") : ack_status;
      if (!ack_event) return unreadable(ack_event.error());
      if (*ack_status != kBatchAccepted) {
        results.push_back({row.id, std::string(kBatchRetryable), "cloud batch ack item has invalid accepted payload"});
      } else if (auto checked = ValidateAckEventID(*ack_event, row); !checked) {
        results.push_back({row.id, std::string(kBatchRejected), checked.error().Text()});
      } else {
        results.push_back({row.id, std::string(kBatchAccepted), ""});
      }
    } else if (kind == kBatchRejected) {
      results.push_back({row.id, std::string(kBatchRejected), reason.empty() ? "cloud batch item rejected" : reason});
    } else if (kind == kBatchRetryable) {
      results.push_back({row.id, std::string(kBatchRetryable),
                         reason.empty() ? "cloud batch item failed with retryable status" : reason});
    } else {
      results.push_back({row.id, std::string(kBatchRetryable), "cloud batch item status is unknown"});
    }
  }
  return results;
}

}  // namespace tarvos::pos::app::syncsender
