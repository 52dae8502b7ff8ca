// Paying and what follows: payments against a precheck or at the counter,
// checks with their print confirmation, reprints, closed orders and the
// financial operation lists.
#include <algorithm>
#include <climits>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/query.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace check = ::tarvos::pos::app::check;


void Handler::CapturePrecheckPayment(Request& request, ResponseWriter& w) const {
  // A body that fails to decode is answered here and ends the request, so the facade is not called
  // without a command. The metadata is filled in afterwards because it is written into the decoded
  // command.
  auto command = http::Decode<check::CapturePaymentCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // Assigned after decoding, so the path decides which precheck is paid: a request to
  // /prechecks/p-1/payments pays p-1 even if its body named another one.
  command->precheck_id = request.PathParam("id");
  WriteCreated(request, w, facade_->CapturePayment(request.ctx, std::move(*command)));
}

void Handler::CounterPayment(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<::tarvos::pos::app::facade::CounterPaymentCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The same rule as for precheck_id: the order in the path replaces whatever the decoded command
  // held.
  command->order_id = request.PathParam("id");
  WriteCreated(request, w, facade_->CounterPayment(request.ctx, std::move(*command)));
}

// There is no decoded command to carry the metadata on this route, so RequestMeta builds it from
// the request and it travels as an argument of its own.
void Handler::GetCheck(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetCheckAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::GetCheckPrintConfirmation(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetPrintConfirmationAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

// Reads no body: the path id and the request metadata are the whole input. The result goes out
// through WriteOK, while ReprintCheck answers through WriteCreated.
void Handler::RetryCheckPrintConfirmation(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->RetryPrintConfirmationAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::ReprintCheck(Request& request, ResponseWriter& w) const {
  // Lenient decoding can still fail, for instance on 257 nested arrays, so the result needs the
  // same check as after Decode.
  auto command = http::DecodeLenient<check::ReprintCheckCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->check_id = request.PathParam("id");
  WriteCreated(request, w, facade_->ReprintCheck(request.ctx, std::move(*command)));
}

void Handler::ListCheckFinancialOperations(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  // Nothing is written here on failure: ReadLimitOffset was given w and has to answer bad paging
  // itself. Writing an error here as well would answer the request twice.
  if (!paging) return;
  WriteOK(request, w,
          facade_->ListFinancialOperationsByCheckAsOperator(request.ctx, request.PathParam("id"), paging->limit,
                                                            paging->offset, RequestMeta(request)));
}

void Handler::ListFinancialOperations(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  // No body is decoded, so the command is assembled by hand from the query. The filters are passed
  // on as read, without checking dates or types here; paging is the one part that can end the
  // request early.
  check::ListFinancialOperationsCommand command;
  command.meta = RequestMeta(request);
  command.business_date_from = request.Query("business_date_from");
  command.business_date_to = request.Query("business_date_to");
  command.operation_type = request.Query("operation_type");
  command.shift_id = request.Query("shift_id");
  command.original_shift_id = request.Query("original_shift_id");
  command.check_id = request.Query("check_id");
  command.limit = paging->limit;
  command.offset = paging->offset;
  WriteOK(request, w, facade_->ListFinancialOperationsAsOperator(request.ctx, command));
}

// Follows the same steps as ListFinancialOperations. The day can be given as one
// business_date_local or as a from/to pair; a request naming both forms is not refused here but
// handed on with all three values.
void Handler::ListClosedOrders(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  check::ListClosedOrdersCommand command;
  command.business_date_local = request.Query("business_date_local");
  command.from_business_date_local = request.Query("from_business_date_local");
  command.to_business_date_local = request.Query("to_business_date_local");
  command.shift_id = request.Query("shift_id");
  command.device_id = request.Query("device_id");
  command.check_id = request.Query("check_id");
  command.limit = paging->limit;
  command.offset = paging->offset;
  command.meta = RequestMeta(request);
  WriteOK(request, w, facade_->ListClosedOrders(request.ctx, command));
}

// Takes a limit but no offset and does not use ReadLimitOffset, so this handler has no early
// return: a malformed limit does not stop the request here.
void Handler::ListPrintJobs(Request& request, ResponseWriter& w) const {
  ::tarvos::pos::domain::receipt::PrintJobListQuery query;
  query.status = request.Query("status");
  query.document_type = request.Query("document_type");
  // The 64-bit value is clamped before it is narrowed, so a huge limit saturates instead of
  // wrapping. 4294967297 becomes 2147483647 here; a bare cast to a 32-bit int would turn it into
  // 1.
  query.limit = static_cast<int>(std::clamp<int64_t>(http::LenientInt64(request.Query("limit")), INT_MIN, INT_MAX));
  WriteOK(request, w, facade_->ListPrintJobsAsOperator(request.ctx, RequestMeta(request), std::move(query)));
}

void Handler::GetPrintJob(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetPrintJobAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::RetryPrintJob(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->RetryPrintJobAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

// Retries one target within a job, so both ids come from the path: "id" names the job and
// "target_id" the target.
void Handler::RetryPrintJobTarget(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->RetryPrintJobTargetAsOperator(request.ctx, request.PathParam("id"), request.PathParam("target_id"),
                                                 RequestMeta(request)));
}

}  // namespace tarvos::pos::api
