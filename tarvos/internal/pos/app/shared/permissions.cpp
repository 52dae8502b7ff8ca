/*
 * Converts permission sets between stored JSON text and id lists and checks them against the
 * catalog. Reading goes through PermissionsFromJSON, which remembers recent texts per thread;
 * KnownPermissionsJSON drops unknown ids while ValidatePermissionsJSON fails on them. Writing
 * sorts the ids, so equal sets give equal text.
 */
#include "tarvos/internal/pos/app/shared/permissions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "platform/errors/quote.h"
#include "platform/text/text.h"

namespace tarvos::pos::app::shared {

bool IsKnownPermission(std::string_view id) {
  return std::ranges::find(kPermissionCatalog, id) != kPermissionCatalog.end();
}

namespace {

std::vector<std::string> ParsePermissions(std::string_view text) {
  // Exceptions are switched off: malformed text comes back as a discarded value and ends as an
  // empty set, granting nothing.
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  std::set<std::string> ids;
  for (const auto& [key, value] : parsed.items()) {
    // Only a literal true grants. {"a":true,"b":false,"permissions":["c"]} yields a and c; the
    // "permissions" key is not taken as an id because its value is an array.
    if (!key.empty() && value.is_boolean() && value.get<bool>()) ids.insert(key);
  }
  if (auto it = parsed.find("permissions"); it != parsed.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string() && !item.get<std::string>().empty()) ids.insert(item.get<std::string>());
    }
  }
  return {ids.begin(), ids.end()};
}

}  // namespace

std::vector<std::string> PermissionsFromJSON(std::string_view text) {
  // Every operator request reads its role's set, and a node has a handful of
  // roles: each thread keeps the last few sets it read, by their text.
  struct Entry {
    std::string text;
    std::vector<std::string> ids;
  };
  constexpr size_t kKept = 8;
  // One cache per thread needs no lock. Callers receive copies, so they may change the result
  // freely.
  thread_local std::vector<Entry> kept;
  thread_local size_t next = 0;
  for (const auto& entry : kept) {
    if (entry.text == text) return entry.ids;
  }
  std::vector<std::string> ids = ParsePermissions(text);
  Entry entry{std::string(text), ids};
  if (kept.size() < kKept) {
    kept.push_back(std::move(entry));
  } else {
    // Slots are replaced in turn, whatever their use: the ninth distinct text overwrites slot 0,
    // the tenth slot 1.
    kept[next] = std::move(entry);
    next = (next + 1) % kKept;
  }
  return ids;
}

std::string PermissionsJSON(const std::vector<std::string>& ids) {
  std::set<std::string> unique;
  for (const auto& id : ids) {
    std::string_view trimmed = ::platform::text::TrimSpace(id);
    if (!trimmed.empty()) unique.emplace(trimmed);
  }
  std::string out = "{";
  for (const auto& id : unique) {
    if (out.size() > 1) out += ',';
    out += '"' + id + "\":true";
  }
  return out + "}";
}

std::string KnownPermissionsJSON(std::string_view text) {
  std::vector<std::string> known;
  for (auto& id : PermissionsFromJSON(text)) {
    if (IsKnownPermission(id)) known.push_back(std::move(id));
  }
  return PermissionsJSON(known);
}

::platform::Status ValidatePermissionsJSON(std::string_view text) {
  for (const auto& id : PermissionsFromJSON(text)) {
    if (!IsKnownPermission(id)) return ::platform::Fail("unknown permission id " + ::platform::Quote(id));
  }
  return {};
}

}  // namespace tarvos::pos::app::shared
