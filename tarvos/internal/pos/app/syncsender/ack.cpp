/*
 * Turns a cloud receiver's HTTP status and body into outcomes for outbox rows, and names the
 * reason a row may not be sent at all. Each answer check splits the status first: 2xx goes on to
 * the body, 429 and 5xx become a plain error, and other codes are final. Bodies are then read
 * field by field, where an absent key counts as empty and a wrongly typed one spoils the answer.
 * Single and batch answers are tied to a row through the event_id inside its stored payload, while
 * exchange answers carry the client's item id instead. Nothing is kept between calls.
 */
#include "tarvos/internal/pos/app/syncsender/ack.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/sync/direction.h"
#include "tarvos/internal/pos/domain/sync/enums.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::syncsender {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Quote;
using ::platform::text::TrimSpace;
using Json = nlohmann::json;

namespace {

// Trims as well as lowercases, so " Accepted " compares equal to "accepted". The lambda takes
// unsigned char because std::tolower is undefined for negative values, which bytes above 127 can
// give as plain char.
std::string Lower(std::string_view text) {
  std::string out(TrimSpace(text));
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Answers are read leniently: a missing key is empty, a key of the wrong type
// makes the whole answer unreadable.
Result<Json> ReadObject(std::string_view body) {
  // With exceptions switched off, bad syntax comes back as a discarded value, which must be tested
  // before the type check.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail("syntax error in JSON text");
  if (!j.is_object()) return Fail("JSON value is not an object");
  return j;
}

// A template because it serves both nlohmann's Json and wire::Json. Absent, null and "" all give
// an empty string, so callers cannot tell them apart.
template <class J>
Result<std::string> TextAt(const J& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(fmt::format("key {} is not a text", Quote(key)));
  return it->template get<std::string>();
}

// The event id the row was stored with, against which acknowledgements are compared. A payload
// without event_id gives an empty id and no error; only unparsable JSON, a non-object or a
// non-text id fails.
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

// Splits the codes outside 2xx: 429, 500 and 503 may be tried again, while 302, 400 and 409 are
// final.
bool WorthRetrying(int http_status) { return http_status == 429 || http_status >= 500; }
bool Success(int http_status) { return http_status >= 200 && http_status <= 299; }

namespace wire = ::tarvos::pos::domain::wire;

// An object of the answer, or null when absent; anything else is unreadable.
Result<const wire::Json*> ObjectAt(const wire::Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return Fail(fmt::format("key {} is not an object", Quote(key)));
  // Points into j, so the parsed answer has to outlive the result.
  return &*it;
}

// The list under key (empty when absent) whose items are all objects.
Result<std::vector<const wire::Json*>> ObjectsAt(const wire::Json& j, std::string_view key) {
  // The pointers refer to items inside j and hold only while j lives unchanged. One item that is
  // not an object fails the whole list.
  std::vector<const wire::Json*> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(fmt::format("key {} is not a list", Quote(key)));
  for (const auto& item : *it) {
    if (!item.is_object()) return Fail(fmt::format("an item of {} is not an object", Quote(key)));
    out.push_back(&item);
  }
  return out;
}

// A package read leniently: keys it does not declare are dropped, the rest
// must have their types.
Result<sync::CloudPackage> ReadPackage(const wire::Json& j) {
  // Only these keys reach FromJSON, so a new package field stays invisible here until its key is
  // added to the list. An extra key such as "signature" is dropped instead of being passed on.
  static constexpr std::string_view kKeys[] = {"stream_name",      "node_device_id",   "restaurant_id",
                                               "sync_mode",        "full_snapshot_reason", "cloud_version",
                                               "checkpoint_token", "cloud_updated_at", "payload_json"};
  wire::Json known = wire::Json::object();
  for (std::string_view key : kKeys) {
    if (auto it = j.find(key); it != j.end()) known[std::string(key)] = *it;
  }
  return sync::CloudPackage::FromJSON(known);
}

// One edge event's outcome; an ack must say "accepted" for an accepted item.
Result<BatchSendResult> ReadExchangeAck(const wire::Json& item) {
  // Each read runs only if the one before it succeeded and otherwise hands on the earlier error.
  // Testing message_key therefore covers all four, and the dereferences further down are valid.
  auto id = TextAt(item, "client_item_id");
  auto status = id ? TextAt(item, "status") : id;
  auto error_code = status ? TextAt(item, "error_code") : status;
  auto message_key = error_code ? TextAt(item, "message_key") : error_code;
  if (!message_key) return Fail(message_key.error());
  auto ack = ObjectAt(item, "ack");
  if (!ack) return Fail(ack.error());
  // An absent ack becomes an empty status, which later fails the comparison with "accepted". The
  // ack's event_id is checked for its type only, since no outbox row is at hand to compare it
  // with.
  auto ack_status = *ack ? TextAt(**ack, "status") : Result<std::string>(std::string());
  auto ack_event = *ack && ack_status ? TextAt(**ack, "event_id") : ack_status;
  if (!ack_event) return Fail(ack_event.error());

  BatchSendResult result{std::string(TrimSpace(*id)), "", ""};
  // error_code wins over message_key. With error_code " " and message_key "errors.validation" the
  // reason is "errors.validation".
  std::string reason(TrimSpace(*error_code));
  if (reason.empty()) reason = TrimSpace(*message_key);
  std::string kind = Lower(*status);
  if (kind == kBatchAccepted) {
    // The item's own status is trimmed and lowercased, but the inner one must match exactly:
    // "Accepted" inside the ack makes the item retryable, so it is not counted as delivered.
    if (*ack_status == kBatchAccepted) {
      result.status = kBatchAccepted;
    } else {
      result.status = kBatchRetryable;
      result.reason = "cloud exchange ack item has invalid accepted payload";
    }
  } else if (kind == kBatchRejected) {
    result.status = kBatchRejected;
    result.reason = reason.empty() ? "cloud exchange item rejected" : reason;
  } else if (kind == kBatchRetryable) {
    result.status = kBatchRetryable;
    result.reason = reason.empty() ? "cloud exchange item retryable" : reason;
  } else {
    result.status = kBatchRetryable;
    result.reason = "cloud exchange item status is unknown";
  }
  return result;
}

// Rebuilds a failure as NonRetryable from its text alone; success passes through unchanged.
Status AsNonRetryable(Status st) {
  if (st) return st;
  return Fail(NonRetryable(st.error().Text()));
}

}  // namespace

// The first failing check supplies the reason, in the order origin, direction, event type. A row
// with both a wrong direction and an unsupported type is reported for its direction.
std::string BlockedDirectionReason(const sync::OutboxMessage& row) {
  if (row.origin != sync::kCommandOriginEdgeDevice) {
    return fmt::format("sync direction blocked: origin {} is not Edge runtime origin", Quote(row.origin));
  }
  // An empty direction passes, leaving the event type to decide; an empty origin, by contrast, is
  // already blocked above.
  if (!row.sync_direction.empty() && row.sync_direction != sync::kSyncDirectionEdgeToCloud) {
    return fmt::format("sync direction blocked: outbox row direction is {}", Quote(row.sync_direction));
  }
  if (!sync::IsEdgeToCloudEventType(row.command_type)) {
    return fmt::format("sync direction blocked: {} is Cloud-managed/configuration or unsupported Edge->Cloud event",
                       row.command_type);
  }
  return {};
}

// The envelope is read before the blank test, so a broken payload fails even when the ack names no
// event. A blank id is otherwise accepted. A non-blank id is compared untrimmed, so " ev-1" does
// not match "ev-1".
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
  // Read here only for its error, so that a broken payload is reported ahead of any fault in the
  // ack. ValidateAckEventID reads it again for the comparison.
  auto expected = EnvelopeEventID(row);
  if (!expected) return Fail(expected.error());
  auto ack = ReadObject(body);
  Result<std::string> status = ack ? TextAt(*ack, "status") : Result<std::string>(Fail(ack.error()));
  Result<std::string> event_id = status ? TextAt(*ack, "event_id") : Result<std::string>(Fail(status.error()));
  if (!event_id) return Fail(Error::Wrap(event_id.error(), "cloud ack is not valid JSON: "));
  if (*status != kBatchAccepted) return Fail(fmt::format("cloud ack status {} is not accepted", Quote(*status)));
  return ValidateAckEventID(*event_id, row);
}

// A 2xx answer whose ack is malformed or names another event is final here, whereas an unreadable
// batch answer is a plain error.
Status CheckSingleAnswer(int http_status, std::string_view body, const sync::OutboxMessage& row) {
  if (Success(http_status)) return AsNonRetryable(ValidateAck(body, row));
  if (WorthRetrying(http_status)) return Fail(RefusalText(http_status, body));
  return Fail(NonRetryable(RefusalText(http_status, body)));
}

// Items refer to rows by position, so rows must be in the order in which they were sent. Repeated
// indexes are not merged: two items with index 4 give two results for the same row.
Result<std::vector<BatchSendResult>> CheckBatchAnswer(int http_status, std::string_view body,
                                                      const std::vector<sync::OutboxMessage>& rows) {
  std::vector<BatchSendResult> results;
  if (!Success(http_status)) {
    std::string text = RefusalText(http_status, body);
    if (WorthRetrying(http_status)) return Fail(text);
    // A refusal covers the batch as a whole, so each row gets the same text and the call itself
    // succeeds.
    for (const auto& row : rows) results.push_back({row.id, std::string(kBatchRejected), text});
    return results;
  }
  auto unreadable = [](const Error& e) { return Fail(Error::Wrap(e, "cloud batch ack is not valid JSON: ")); };
  auto answer = ReadObject(body);
  if (!answer) return unreadable(answer.error());
  auto items = answer->find("items");
  // An answer without items is readable but names no row, so the result is empty and not an error.
  if (items == answer->end() || items->is_null()) return results;
  if (!items->is_array()) return unreadable(Error("key \"items\" is not a list"));
  for (const Json& item : *items) {
    if (!item.is_object()) return unreadable(Error("an item is not an object"));
    auto index_at = item.find("index");
    // A missing or null index counts as 0, the first row. A present one must be an integer: "0" in
    // quotes makes the answer unreadable.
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
    // Comes after the type checks, so an item outside the range can still make the whole answer
    // unreadable. With five rows, well-formed items with index 5 or -1 are skipped.
    if (index < 0 || index >= static_cast<int64_t>(rows.size())) continue;
    const sync::OutboxMessage& row = rows[static_cast<size_t>(index)];
    std::string reason(TrimSpace(*error));
    std::string kind = Lower(*status);
    if (kind == kBatchAccepted) {
      // The ack's fields are read only for accepted items, so their types do not matter for
      // rejected or retryable ones.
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

Result<SyncExchangeResponse> CheckExchangeAnswer(int http_status, std::string_view body) {
  if (!Success(http_status)) {
    std::string text = fmt::format("cloud exchange returned HTTP {}: {}", http_status, TrimSpace(body));
    if (WorthRetrying(http_status)) return Fail(text);
    return Fail(NonRetryable(text));
  }
  auto unreadable = [](const Error& e) { return Fail(Error::Wrap(e, "cloud exchange response is not valid JSON: ")); };
  // The strict reader: nesting is bounded before any value is built.
  auto answer = wire::Parse(body);
  if (!answer) return unreadable(answer.error());
  if (!answer->is_object()) return unreadable(Error("JSON value is not an object"));
  // Chained as in ReadExchangeAck: the first wrongly typed field is the error reported.
  auto protocol = TextAt(*answer, "protocol_version");
  auto status = protocol ? TextAt(*answer, "status") : protocol;
  auto cloud_version = status ? TextAt(*answer, "cloud_app_version") : status;
  if (!cloud_version) return unreadable(cloud_version.error());
  auto acks = ObjectsAt(*answer, "edge_acks");
  if (!acks) return unreadable(acks.error());
  auto packages = ObjectsAt(*answer, "cloud_packages");
  if (!packages) return unreadable(packages.error());

  SyncExchangeResponse response;
  // One unreadable item fails the whole answer, so outcomes already collected are discarded with
  // it. The pointers lead into answer, which lives until the function returns.
  for (const wire::Json* item : *acks) {
    auto result = ReadExchangeAck(*item);
    if (!result) return unreadable(result.error());
    response.edge_acks.push_back(std::move(*result));
  }
  for (const wire::Json* item : *packages) {
    auto package = ReadPackage(*item);
    if (!package) return unreadable(package.error());
    response.cloud_packages.push_back(std::move(*package));
  }
  // Checked after the lists are read, so a badly typed list gives the plain error even under
  // another protocol. The match is exact: a missing version or one with a leading space is
  // refused.
  if (*protocol != sync::kSyncExchangeProtocolVersion) {
    return Fail(NonRetryable("cloud exchange protocol_version is unsupported"));
  }
  response.status = TrimSpace(*status);
  response.cloud_app_version = TrimSpace(*cloud_version);
  return response;
}

}  // namespace tarvos::pos::app::syncsender
