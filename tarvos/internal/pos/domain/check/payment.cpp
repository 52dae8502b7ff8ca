/*
 * Encodes and decodes payments and their capture attempts. A payment can become a Json value or be
 * appended directly to a string, and both routes have to give the same text; an attempt has only
 * the Json route. Decoding runs through a Reader that reports failure at the end, so callers get a
 * complete value or an error. A nested print confirmation is handed to its own type's conversion.
 */
#include "tarvos/internal/pos/domain/check/payment.h"

#include "tarvos/internal/pos/domain/wire/object_text.h"

namespace tarvos::pos::domain::check {

// Keys written with Put are present whatever their value; the five written with PutOptional appear
// only when set. The sequence of calls is the one AppendJSON follows, so reorder both together.
wire::Json Payment::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "edge_payment_id", edge_payment_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "precheck_id", precheck_id);
  wire::Put(j, "method", method);
  wire::Put(j, "amount", amount);
  wire::Put(j, "currency", currency);
  wire::Put(j, "status", status);
  wire::Put(j, "business_date_local", business_date_local);
  // Unset provider texts leave no key, which keeps "not given" apart from an empty string.
  wire::PutOptional(j, "provider_name", provider_name);
  wire::PutOptional(j, "provider_transaction_id", provider_transaction_id);
  wire::PutOptional(j, "provider_reference", provider_reference);
  wire::PutOptional(j, "fingerprint_hash", fingerprint_hash);
  // Present only on a payment that had a confirmation attached; otherwise the reader of the JSON
  // sees no key at all.
  wire::PutOptional(j, "print_confirmation", print_confirmation);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

// Appends to whatever out already holds and does not clear it, so several payments can be written
// into one buffer, as the payment array of a check needs.
void Payment::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("id", id)
      .Put("edge_payment_id", edge_payment_id)
      .Put("restaurant_id", restaurant_id)
      .Put("device_id", device_id)
      .Put("cash_session_id", cash_session_id)
      .Put("shift_id", shift_id)
      .Put("precheck_id", precheck_id)
      .Put("method", method)
      .Put("amount", amount)
      .Put("currency", currency)
      .Put("status", status)
      .Put("business_date_local", business_date_local)
      .PutOptional("provider_name", provider_name)
      .PutOptional("provider_transaction_id", provider_transaction_id)
      .PutOptional("provider_reference", provider_reference)
      .PutOptional("fingerprint_hash", fingerprint_hash);
  // PrintConfirmation has no AppendJSON, so this one member is converted to a Json value before it
  // is written. The test on the optional guards the dereference and leaves the key out when unset,
  // as ToJSON does.
  if (print_confirmation) o.PutValue("print_confirmation", wire::ToJSONValue(*print_confirmation));
  // Written last to keep ToJSON's key order; Close then completes the object.
  o.Put("created_at", created_at).Put("updated_at", updated_at).Close();
}

::platform::Result<Payment> Payment::FromJSON(const wire::Json& j) {
  Payment p;
  wire::Reader r(j, "Payment");
  r.Field("id", p.id)
      .Field("edge_payment_id", p.edge_payment_id)
      .Field("restaurant_id", p.restaurant_id)
      .Field("device_id", p.device_id)
      .Field("cash_session_id", p.cash_session_id)
      .Field("shift_id", p.shift_id)
      .Field("precheck_id", p.precheck_id)
      .Field("method", p.method)
      .Field("amount", p.amount)
      .Field("currency", p.currency)
      .Field("status", p.status)
      .Field("business_date_local", p.business_date_local)
      .Field("provider_name", p.provider_name)
      .Field("provider_transaction_id", p.provider_transaction_id)
      .Field("provider_reference", p.provider_reference)
      .Field("fingerprint_hash", p.fingerprint_hash)
      .Field("print_confirmation", p.print_confirmation)
      .Field("created_at", p.created_at)
      .Field("updated_at", p.updated_at);
  // Checked after the last Field call, because a bad key or value in the chain is only reported
  // here.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return p;
}

// Shares the money and provider keys with Payment but carries attempt_no and attempted_at, and has
// no updated_at.
wire::Json PaymentAttempt::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "payment_id", payment_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "attempt_no", attempt_no);
  wire::Put(j, "method", method);
  wire::Put(j, "amount", amount);
  wire::Put(j, "currency", currency);
  wire::Put(j, "status", status);
  // Same rule as for payments: a cash attempt without provider data has none of these four keys.
  wire::PutOptional(j, "provider_name", provider_name);
  wire::PutOptional(j, "provider_transaction_id", provider_transaction_id);
  wire::PutOptional(j, "provider_reference", provider_reference);
  wire::PutOptional(j, "fingerprint_hash", fingerprint_hash);
  wire::Put(j, "attempted_at", attempted_at);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<PaymentAttempt> PaymentAttempt::FromJSON(const wire::Json& j) {
  // Starts from the defaults, so optional fields whose keys are absent stay unset and a second
  // encoding leaves them out again.
  PaymentAttempt a;
  wire::Reader r(j, "PaymentAttempt");
  r.Field("id", a.id)
      .Field("payment_id", a.payment_id)
      .Field("cash_session_id", a.cash_session_id)
      .Field("attempt_no", a.attempt_no)
      .Field("method", a.method)
      .Field("amount", a.amount)
      .Field("currency", a.currency)
      .Field("status", a.status)
      .Field("provider_name", a.provider_name)
      .Field("provider_transaction_id", a.provider_transaction_id)
      .Field("provider_reference", a.provider_reference)
      .Field("fingerprint_hash", a.fingerprint_hash)
      .Field("attempted_at", a.attempted_at)
      .Field("created_at", a.created_at);
  // As for payments, an error replaces the partly decoded attempt.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return a;
}

}  // namespace tarvos::pos::domain::check
