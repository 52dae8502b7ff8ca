// The rules by which a claimed row may leave the node, and by which the
// cloud's answers to a single send, a batch or an exchange become outcomes
// per row. Pure
// functions over the answer's status and body; the HTTP transport calls them.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/pos/app/syncsender/ports.h"

namespace tarvos::pos::app::syncsender {

// Empty when the row may leave the node, else why it is suspended instead.
std::string BlockedDirectionReason(const sync::OutboxMessage& row);

// The answer to a single send: success for a valid acknowledgement of the
// row's event; a NonRetryable error for a refusal; a plain error for a status
// worth retrying (429, 5xx).
Status CheckSingleAnswer(int http_status, std::string_view body, const sync::OutboxMessage& row);

// The answer to a batch: one result per named row in answer order (a row no
// item names gets none); every row "rejected" for a refusing status; a plain
// error for a status worth retrying or an unreadable answer.
Result<std::vector<BatchSendResult>> CheckBatchAnswer(int http_status, std::string_view body,
                                                      const std::vector<sync::OutboxMessage>& rows);

// The answer to a sync exchange: the outcomes per edge event in answer order
// and the cloud's packages as received, for a 2xx answer of the exchange
// protocol; a NonRetryable error for a refusal or another protocol; a plain
// error for a status worth retrying or an unreadable answer.
Result<SyncExchangeResponse> CheckExchangeAnswer(int http_status, std::string_view body);

// The body of an acknowledgement of the row's event; errors as texts.
Status ValidateAck(std::string_view body, const sync::OutboxMessage& row);
Status ValidateAckEventID(std::string_view ack_event_id, const sync::OutboxMessage& row);

}  // namespace tarvos::pos::app::syncsender
