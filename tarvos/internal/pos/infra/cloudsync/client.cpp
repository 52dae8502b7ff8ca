/*
 * Turns outbox rows and exchange requests into JSON POSTs and turns the answers into results the
 * sender can act on. Send, SendBatch and Exchange build their bodies and go through Post, which
 * refuses an empty endpoint, sets the headers and sorts the transport errors; the syncsender
 * checks then judge status and body. Batch and exchange URLs are derived from the single-event
 * endpoint on each call. An error marked NonRetryable tells the sender that the same request would
 * fail again; a plain one leaves a retry open.
 */
#include "tarvos/internal/pos/infra/cloudsync/client.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/syncsender/ack.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::infra::cloudsync {

using ::platform::Error;
using ::platform::Fail;
using ::platform::text::TrimSpace;
namespace httpclient = ::platform::httpclient;
namespace wire = ::tarvos::pos::domain::wire;

namespace {

constexpr std::string_view kEdgeEventsPath = "/api/v1/sync/edge-events";
constexpr std::string_view kEdgeEventsBatchPath = "/api/v1/sync/edge-events/batch";
constexpr std::string_view kExchangePath = "/api/v1/sync/exchange";
constexpr std::string_view kBatchSuffix = "/batch";

std::string WithoutTrailingSlashes(std::string_view text) {
  // Trimming comes first: in "…/edge-events// " the closing space would otherwise hide the slashes
  // from the loop.
  text = TrimSpace(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The caller must have checked that text ends with suffix; with a shorter text the subtraction
// would wrap around.
std::string ReplaceSuffix(const std::string& text, std::string_view suffix, std::string_view with) {
  return text.substr(0, text.size() - suffix.size()) + std::string(with);
}

}  // namespace

std::string BatchEndpoint(std::string_view endpoint) {
  std::string base = WithoutTrailingSlashes(endpoint);
  // An endpoint already configured as the batch path is kept, so "/batch" is not added twice.
  if (base.ends_with(kBatchSuffix)) return base;
  return base + std::string(kBatchSuffix);
}

std::string ExchangeEndpoint(std::string_view endpoint) {
  std::string base = WithoutTrailingSlashes(endpoint);
  if (base.ends_with(kExchangePath)) return base;
  if (base.ends_with(kEdgeEventsPath)) return ReplaceSuffix(base, kEdgeEventsPath, kExchangePath);
  if (base.ends_with(kEdgeEventsBatchPath)) return ReplaceSuffix(base, kEdgeEventsBatchPath, kExchangePath);
  return base + std::string(kExchangePath);
}

Client::Client(std::string_view endpoint, httpclient::Client http)
    : endpoint_(TrimSpace(endpoint)), http_(std::move(http)) {}

Result<httpclient::Response> Client::Post(const Context& ctx, const std::string& url, std::string body,
                                          size_t answer_limit, std::string_view bearer_token) const {
  // Tests endpoint_ and not url, because an empty endpoint still yields a non-empty derived URL
  // such as "/batch". The error is plain, so rows are not given up for a missing setting.
  if (endpoint_.empty()) return Fail("cloud sync endpoint is not configured");
  httpclient::Request request{.method = "POST",
                              .url = url,
                              .headers = {{"Content-Type", "application/json"}},
                              .body = std::move(body),
                              .max_response_bytes = answer_limit};
  // Trimmed so that a stored line break does not reach the header; a blank token sends no
  // Authorization header at all.
  std::string token(TrimSpace(bearer_token));
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  auto answer = http_.Do(ctx, request);
  // Transport failures keep their kinds; the headers never enter their texts.
  if (!answer && answer.error().Is(httpclient::kErrInvalidRequest)) {
    return Fail(syncsender::NonRetryable(answer.error().Text()));
  }
  return answer;
}

Status Client::Send(const Context& ctx, const sync::OutboxMessage& row) {
  auto answer = Post(ctx, endpoint_, row.payload_json, kSingleAnswerLimit, {});
  if (!answer) return Fail(answer.error());
  return syncsender::CheckSingleAnswer(answer->status, answer->body, row);
}

Result<std::vector<syncsender::BatchSendResult>> Client::SendBatch(const Context& ctx,
                                                                   const std::vector<sync::OutboxMessage>& rows) {
  // No rows is a success without a request, even with no endpoint configured.
  if (rows.empty()) return std::vector<syncsender::BatchSendResult>{};
  wire::Json items = wire::Json::array();
  for (const auto& row : rows) {
    auto envelope = wire::Parse(row.payload_json);
    // One unreadable row fails the whole batch before anything is posted, so its valid neighbours
    // are not sent either.
    if (!envelope) {
      return Fail(syncsender::NonRetryable("cloud batch request is not valid JSON: " + envelope.error().Text()));
    }
    items.push_back(std::move(*envelope));
  }
  wire::Json body = wire::Json::object();
  body["items"] = std::move(items);
  auto answer = Post(ctx, BatchEndpoint(endpoint_), wire::Marshal(body), kBatchAnswerLimit, {});
  if (!answer) return Fail(answer.error());
  return syncsender::CheckBatchAnswer(answer->status, answer->body, rows);
}

Result<syncsender::SyncExchangeResponse> Client::Exchange(const Context& ctx,
                                                          const sync::SyncExchangeRequest& request) {
  // The stored envelopes go into the body as they are: the cloud reads each
  // payload as a JSON value, whatever its spacing, and parsing and writing
  // them again was most of a batch's cost. Each is checked first, so a
  // broken row still fails before anything is posted (written as null, the
  // cloud would take an empty event).
  std::string events = "[";
  for (const auto& event : request.edge_events) {
    // The text is spliced in raw below, so this check is what keeps the finished body valid JSON.
    if (auto checked = wire::CheckJSON(event.payload.text); !checked) {
      return Fail(syncsender::NonRetryable("cloud exchange request is not valid JSON: " + checked.error().Text()));
    }
    // The text starts as "[", one character long; anything longer means an item is already there
    // and needs a comma after it.
    if (events.size() > 1) events += ',';
    events += R"({"client_item_id":)";
    // Marshalled rather than pasted, so quotes or backslashes in the id are escaped.
    events += wire::Marshal(wire::Json(event.client_item_id));
    events += R"(,"payload":)";
    events += event.payload.text;
    events += '}';
  }
  events += ']';
  // The record writes the keys in their order; its empty event list is the
  // first such text of the body (a quote inside a string is escaped).
  sync::SyncExchangeRequest head{.protocol_version = request.protocol_version,
                                 .node_device_id = request.node_device_id,
                                 .restaurant_id = request.restaurant_id,
                                 .streams = request.streams,
                                 .edge_app_version = request.edge_app_version};
  // head leaves out the token, which travels only in the header, and the events, which are spliced
  // in next.
  std::string body = wire::Marshal(head.ToJSON());
  constexpr std::string_view kNoEvents = R"("edge_events":[])";
  // The marker is 16 characters long, so at lies 14 past its start, on the "[" of the empty list;
  // the two brackets are then replaced by the built array.
  const size_t at = body.find(kNoEvents) + kNoEvents.size() - 2;
  body.replace(at, 2, events);
  auto answer = Post(ctx, ExchangeEndpoint(endpoint_), std::move(body), kExchangeAnswerLimit, request.auth_token);
  if (!answer) return Fail(answer.error());
  auto checked = syncsender::CheckExchangeAnswer(answer->status, answer->body);
  if (checked) return checked;
  // The cloud's text can end up in the error, and from there in stored rows, so an echoed token is
  // blanked. It is trimmed as in Post, since that is the form the cloud saw.
  std::string text = httpclient::RedactSecret(checked.error().Text(), TrimSpace(request.auth_token));
  if (text == checked.error().Text()) return checked;
  // A changed text needs a new error, so the NonRetryable mark has to be put back; an unchanged
  // one was returned above as it came.
  if (checked.error().As<syncsender::NonRetryableError>()) return Fail(syncsender::NonRetryable(text));
  return Fail(text);
}

}  // namespace tarvos::pos::infra::cloudsync
