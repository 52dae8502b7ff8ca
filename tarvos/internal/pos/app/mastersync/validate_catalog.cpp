// Catalog records and menu items from master data.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "tarvos/internal/pos/app/mastersync/validate_text.h"
#include "tarvos/internal/pos/domain/currency/catalog.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::OneOf;
using detail::Trim;

namespace {

// A present id is trimmed; a blank one means "none".
void TrimOptional(std::optional<std::string>& id) {
  // An absent id stays absent. For a present one, " root " becomes "root" and "  " becomes no
  // value, so later code need not tell an empty id from a missing one.
  if (!id) return;
  Trim(*id);
  if (id->empty()) id.reset();
}

}  // namespace

void NormalizeCatalogFolder(domain::catalog::CatalogFolder& f) {
  Trim(f.id);
  Trim(f.name);
  TrimOptional(f.parent_id);
}

::platform::Status ValidateCatalogFolder(const domain::catalog::CatalogFolder& f) {
  // parent_id is left out because a folder may have no parent. Whether a given parent exists is
  // not checked here.
  if (!AllNonEmpty({f.id, f.name})) return Invalid("catalog folder id and name are required");
  return {};
}

void NormalizeFolderParameter(domain::catalog::FolderParameter& p) {
  Trim(p.id);
  Trim(p.restaurant_id);
  Trim(p.folder_id);
  Trim(p.parameter_key);
  Trim(p.value_type);
  // Removes blanks around the JSON text, so " null " is stored as "null".
  Trim(p.value_json);
}

::platform::Status ValidateFolderParameter(const domain::catalog::FolderParameter& p) {
  // value_type has to be present but is not compared with the kind of JSON value: "anything" with
  // 42 passes. A missing id and broken JSON share one message.
  if (!AllNonEmpty({p.id, p.restaurant_id, p.folder_id, p.parameter_key, p.value_type}) ||
      !detail::IsValidJSON(p.value_json)) {
    return Invalid("folder parameter identity and valid value_json are required");
  }
  return {};
}

void NormalizeCatalogTag(domain::catalog::CatalogTag& t) {
  Trim(t.id);
  Trim(t.name);
  Trim(t.code);
}

::platform::Status ValidateCatalogTag(const domain::catalog::CatalogTag& t) {
  if (!AllNonEmpty({t.id, t.name, t.code})) return Invalid("catalog tag id, name and code are required");
  return {};
}

// type is the one text not trimmed here, so " dish" reaches the validator as it is and gets
// refused.
void NormalizeCatalogItem(domain::catalog::CatalogItem& i, TimePoint applied_at) {
  Trim(i.id);
  TrimOptional(i.folder_id);
  Trim(i.name);
  Trim(i.sku);
  Trim(i.base_unit);
  Trim(i.accounting_category);
  Trim(i.validity_mode);
  // Each QR ticket stands for one unit, so such items never stack on a line.
  if (i.qr_confirmation_enabled) i.single_unit_per_line = true;
  // A package may leave the times out; the record then takes the time of the apply.
  DefaultTime(i.created_at, applied_at);
  DefaultTime(i.updated_at, applied_at);
}

::platform::Status ValidateCatalogItem(const domain::catalog::CatalogItem& i) {
  if (!AllNonEmpty({i.id, i.name, i.sku, i.base_unit})) {
    return Invalid("catalog item id, name, sku and base_unit are required");
  }
  // Exact comparison, so case and blanks count.
  if (!OneOf(i.type, {"dish", "good", "service", "semi_finished"})) return Invalid("unsupported catalog item type");
  // The validity fields matter for QR items alone. Without QR confirmation a validity_mode such as
  // "whenever" passes.
  if (i.qr_confirmation_enabled) {
    if (!OneOf(i.validity_mode, {"cash_session", "absolute_date", "business_date"})) {
      return Invalid("validity_mode is required when qr_confirmation_enabled is true");
    }
    // Just the presence of the expiry is checked, not whether it lies in the future. The other two
    // modes do not ask for one.
    if (i.validity_mode == "absolute_date" && !i.validity_expires_at) {
      return Invalid("validity_expires_at is required for absolute_date validity_mode");
    }
  }
  return {};
}

void NormalizeCatalogItemTag(domain::catalog::CatalogItemTag& t) {
  Trim(t.catalog_item_id);
  Trim(t.tag_id);
}

::platform::Status ValidateCatalogItemTag(const domain::catalog::CatalogItemTag& t) {
  if (!AllNonEmpty({t.catalog_item_id, t.tag_id})) return Invalid("catalog item tag ids are required");
  return {};
}

void NormalizeModifierGroup(domain::catalog::ModifierGroup& g) {
  Trim(g.id);
  Trim(g.restaurant_id);
  Trim(g.name);
}

::platform::Status ValidateModifierGroup(const domain::catalog::ModifierGroup& g) {
  // A max_count of 0 means no upper limit.
  if (!AllNonEmpty({g.id, g.restaurant_id, g.name}) || g.min_count < 0 || g.max_count < 0 ||
      (g.max_count != 0 && g.max_count < g.min_count)) {
    // With min 2, a max of 1 ends here, while 2 and 0 pass.
    return Invalid("modifier group identity and counts are required");
  }
  return {};
}

void NormalizeModifierOption(domain::catalog::ModifierOption& o) {
  Trim(o.id);
  Trim(o.restaurant_id);
  Trim(o.modifier_group_id);
  // A plain string, so blank text becomes empty and not absent. The validator does not require
  // this id.
  Trim(o.linked_catalog_item_id);
  Trim(o.name);
}

::platform::Status ValidateModifierOption(const domain::catalog::ModifierOption& o) {
  // A price of 0 is allowed, for an option at no extra charge.
  if (!AllNonEmpty({o.id, o.restaurant_id, o.modifier_group_id, o.name}) || o.price_minor < 0) {
    return Invalid("modifier option identity and non-negative price are required");
  }
  return {};
}

void NormalizeModifierGroupBinding(domain::catalog::ModifierGroupBinding& b) {
  Trim(b.id);
  Trim(b.restaurant_id);
  Trim(b.modifier_group_id);
  // Trimmed, unlike a catalog item's type, so " folder " is accepted.
  Trim(b.target_type);
  Trim(b.target_id);
}

::platform::Status ValidateModifierGroupBinding(const domain::catalog::ModifierGroupBinding& b) {
  // Comes before the type check: a binding with both a blank target_id and an unknown type reports
  // the missing identity.
  if (!AllNonEmpty({b.id, b.restaurant_id, b.modifier_group_id, b.target_id})) {
    return Invalid("modifier binding identity is required");
  }
  // Case matters, so "Menu_item" is refused. That the target exists is not checked.
  if (!OneOf(b.target_type, {"catalog_item", "menu_item", "folder", "tag"})) {
    return Invalid("unsupported modifier binding target_type");
  }
  return {};
}

void NormalizeMenuItemModifierGroup(domain::catalog::MenuItemModifierGroup& l) {
  Trim(l.menu_item_id);
  Trim(l.modifier_group_id);
}

::platform::Status ValidateMenuItemModifierGroup(const domain::catalog::MenuItemModifierGroup& l) {
  // Looks at the two ids alone, not at whether the item and the group exist.
  if (!AllNonEmpty({l.menu_item_id, l.modifier_group_id})) return Invalid("menu item modifier group ids are required");
  return {};
}

void NormalizeMenuItem(domain::menu::MenuItem& m, TimePoint applied_at) {
  Trim(m.id);
  Trim(m.catalog_item_id);
  // category_id and tag_id are trimmed but may be blank; the validator does not ask for them.
  Trim(m.category_id);
  Trim(m.tag_id);
  Trim(m.name);
  // Has to happen before validation, which checks the code in its upper-case form: " rub " becomes
  // "RUB".
  detail::TrimUpper(m.currency);
  // A recognised status is kept exactly as sent; anything else sells.
  std::string status = m.runtime_status;
  // Works on a copy, so " unavailable " is recognised while the record keeps its blanks. Case is
  // not folded: "Hidden" is not recognised and becomes available.
  Trim(status);
  if (status != domain::menu::kRuntimeStatusHidden && status != domain::menu::kRuntimeStatusUnavailable) {
    m.runtime_status = domain::menu::kRuntimeStatusAvailable;
  }
  DefaultTime(m.created_at, applied_at);
  DefaultTime(m.updated_at, applied_at);
}

::platform::Status ValidateMenuItem(const domain::menu::MenuItem& m) {
  // A blank currency stops here, so the code check below sees non-empty text. A price of 0 passes.
  if (!AllNonEmpty({m.id, m.catalog_item_id, m.name, m.currency}) || m.price < 0) {
    return Invalid("menu item id, catalog_item_id, name, currency and non-negative price are required");
  }
  // Wraps the currency error's text again so that callers get the same sentinel as for the other
  // rules. "abc", upper-cased before, is reported as "ABC".
  if (auto code = domain::currency::ValidateCurrencyCode(m.currency); !code) return Invalid(code.error().Text());
  return {};
}

}  // namespace tarvos::pos::app::mastersync
