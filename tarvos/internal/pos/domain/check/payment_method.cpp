/*
 * Supplies the built-in payment methods, checks kind names and converts methods to and from JSON.
 * Built-ins are made afresh on each call by one helper, so there is no shared table and callers
 * may change what they get. They use the same type as methods from master data, so later code can
 * treat both alike.
 */
#include "tarvos/internal/pos/domain/check/payment_method.h"

namespace tarvos::pos::domain::check {

namespace {

// Built-ins carry only code, kind and flags: no id, restaurant, name or times.
PaymentMethodRef Builtin(std::string_view code, bool affects_cash_drawer) {
  // Fields not set below keep their defaults; requires_provider stays false, which is what lets a
  // built-in capture at the node.
  PaymentMethodRef m;
  m.code = std::string(code);
  m.kind = std::string(code);  // each built-in code names its own kind
  // Has to be set, as the struct's default is false and a disabled method is not offered.
  m.enabled = true;
  m.affects_cash_drawer = affects_cash_drawer;
  return m;
}

}  // namespace

// Matches the whole code as given: "cash" is found, while "Cash" and "cash " give nullopt. The
// drawer flags repeat those in BuiltinPaymentMethods, so change both together.
std::optional<PaymentMethodRef> BuiltinPaymentMethod(std::string_view code) {
  if (code == kPaymentMethodCash) return Builtin(kPaymentMethodCash, true);
  if (code == kPaymentMethodCard) return Builtin(kPaymentMethodCard, false);
  if (code == kPaymentMethodOther) return Builtin(kPaymentMethodOther, false);
  return std::nullopt;
}

std::vector<PaymentMethodRef> BuiltinPaymentMethods() {
  return {Builtin(kPaymentMethodCash, true), Builtin(kPaymentMethodCard, false),
          Builtin(kPaymentMethodOther, false)};
}

// Compares with the kind constants, not the codes, though their texts are equal today.
bool ValidPaymentMethodKind(std::string_view kind) {
  return kind == kPaymentMethodKindCash || kind == kPaymentMethodKindCard || kind == kPaymentMethodKindOther;
}

wire::Json PaymentMethodRef::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "code", code);
  wire::Put(j, "name", name);
  wire::Put(j, "kind", kind);
  wire::Put(j, "enabled", enabled);
  wire::Put(j, "requires_provider", requires_provider);
  // These two are plain strings, so blank stands for absent and the key is dropped.
  wire::PutOmitEmpty(j, "provider_id", provider_id);
  wire::PutOmitEmpty(j, "accounting_tag", accounting_tag);
  wire::Put(j, "affects_cash_drawer", affects_cash_drawer);
  wire::Put(j, "sort_order", sort_order);
  wire::Put(j, "cloud_version", cloud_version);
  // An optional rather than a blank test: a set but zero time is still written.
  wire::PutOptional(j, "synced_at", synced_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<PaymentMethodRef> PaymentMethodRef::FromJSON(const wire::Json& j) {
  PaymentMethodRef m;
  wire::Reader r(j, "PaymentMethodRef");
  r.Field("id", m.id)
      .Field("restaurant_id", m.restaurant_id)
      .Field("code", m.code)
      .Field("name", m.name)
      .Field("kind", m.kind)
      .Field("enabled", m.enabled)
      .Field("requires_provider", m.requires_provider)
      .Field("provider_id", m.provider_id)
      .Field("accounting_tag", m.accounting_tag)
      .Field("affects_cash_drawer", m.affects_cash_drawer)
      .Field("sort_order", m.sort_order)
      .Field("cloud_version", m.cloud_version)
      .Field("synced_at", m.synced_at)
      .Field("created_at", m.created_at)
      .Field("updated_at", m.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return m;
}

}  // namespace tarvos::pos::domain::check
