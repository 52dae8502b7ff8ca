// Migration file parsing (main part and repair blocks), repair decisions, the
// schema lookups and the module version rules.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/errors/quote.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/migrate_internal.h"
#include "platform/text/text.h"

namespace tarvos::platform::sqlite {

using ::platform::Fail;

namespace {

// Covers only the repair directives; any other "-- sqlite:" line stays in the SQL as a plain
// comment.
constexpr std::string_view kDirectivePrefix = "-- sqlite:repair-";

// Splits on runs of ASCII whitespace, so repeated, leading or trailing blanks give no empty words;
// blank text gives an empty list.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  while (i < text.size()) {
    size_t begin = text.find_first_not_of(kSpace, i);
    if (begin == std::string_view::npos) break;
    size_t end = text.find_first_of(kSpace, begin);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(begin, end - begin));
    i = end;
  }
  return words;
}

// The line must start with kDirectivePrefix once trimmed, as ParseRepairBlocks checks; the
// fixed-length cut below relies on it. Only "-- sqlite:" is cut, so "-- sqlite:repair-column
// orders note" gives kind "repair-column", table "orders" and column "note". Word counts are
// exact, so a remark after the arguments is an error.
Result<RepairBlock> ParseDirective(std::string_view line) {
  std::string_view rest = ::platform::text::TrimSpace(line);
  rest.remove_prefix(std::string_view("-- sqlite:").size());
  auto words = Fields(rest);
  RepairBlock block;
  block.kind = std::string(words.empty() ? std::string_view() : words[0]);
  if (block.kind == "repair-sql") {
    if (words.size() != 1) return Fail("sqlite repair: repair-sql does not accept arguments");
  } else if (block.kind == "repair-index") {
    if (words.size() != 2) return Fail("sqlite repair: repair-index requires index");
    block.index = std::string(words[1]);
  } else if (block.kind == "repair-column") {
    if (words.size() != 3) return Fail("sqlite repair: repair-column requires table and column");
    block.table = std::string(words[1]);
    block.column = std::string(words[2]);
  } else {
    // A misspelt kind fails the whole parse instead of passing its SQL to the block before it.
    return Fail(fmt::format("sqlite repair: unsupported directive {}", ::platform::Quote(block.kind)));
  }
  return block;
}

Result<int64_t> ParseSegment(std::string_view part) {
  // Eighteen digits always fit in int64_t, whose maximum has nineteen, so stoll cannot throw here.
  // Signs and blanks are refused; leading zeros are accepted.
  if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }) || part.size() > 18) {
    return Fail(fmt::format("invalid semantic segment {}", ::platform::Quote(part)));
  }
  return std::stoll(std::string(part));
}

// Drops surrounding blanks, one leading "v" and whatever follows "+" or "-": "v1.4.0-rc.1+b7"
// becomes 1, 4, 0. A pre-release therefore compares equal to its release.
Result<std::array<int64_t, 3>> ParseModuleVersion(std::string_view raw) {
  std::string_view text = ::platform::text::TrimSpace(raw);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  if (auto dash = text.find('-'); dash != std::string_view::npos) text = text.substr(0, dash);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    // Empty pieces are kept, so "1..2" has three parts and is refused by ParseSegment for the
    // empty one.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto invalid = [&](const Error& cause) {
    return Fail(Error::Wrap(cause, fmt::format("invalid module version {}: ", ::platform::Quote(raw))));
  };
  if (parts.size() != 3) return invalid(Error("expected semantic version major.minor.patch"));
  std::array<int64_t, 3> version{};
  for (size_t i = 0; i < 3; ++i) {
    auto segment = ParseSegment(parts[i]);
    if (!segment) return invalid(segment.error());
    version[i] = *segment;
  }
  return version;
}

}  // namespace

// Lines before the first directive form the main part; each directive starts a block that takes
// the lines up to the next one. Directive lines themselves are not kept in either.
Result<ParsedMigration> ParseRepairBlocks(std::string_view body) {
  ParsedMigration parsed;
  RepairBlock* current = nullptr;
  for (size_t start = 0;;) {
    size_t newline = body.find('\n', start);
    std::string_view line = body.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                 : newline - start);
    if (::platform::text::TrimSpace(line).starts_with(kDirectivePrefix)) {
      auto block = ParseDirective(line);
      if (!block) return Fail(block.error());
      parsed.repairs.push_back(std::move(*block));
      // Taken again after each push_back, since growing the vector may move the blocks and leave
      // an older pointer dangling.
      current = &parsed.repairs.back();
    } else {
      std::string& sink = current ? current->sql : parsed.main;
      // Each line gets a newline back, the last one too, so even an empty body gives a main part
      // of "\n". Callers must trim before testing for emptiness.
      sink.append(line).push_back('\n');
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return parsed;
}

// True means upgrade, false means nothing to do, and a newer database is an error, not false. A
// blank target is tested first, so it gives false even when current is blank too. With a blank
// current the target is not parsed, so a malformed one still gives true.
Result<bool> ShouldUpgradeVersion(std::string_view current, std::string_view target) {
  if (::platform::text::TrimSpace(target).empty()) return false;
  if (::platform::text::TrimSpace(current).empty()) return true;
  auto from = ParseModuleVersion(current);
  if (!from) return Fail(from.error());
  auto to = ParseModuleVersion(target);
  if (!to) return Fail(to.error());
  // Arrays compare element by element as numbers, so 1.9.0 is below 1.10.0, which a text
  // comparison would reverse.
  if (*from < *to) return true;
  if (*from == *to) return false;
  return Fail(fmt::format(
      "database schema is newer than application; downgrade is not supported: database={} application={}", current,
      target));
}

namespace migrate_internal {

// The name is compared byte for byte with the stored one, so it must be given in the case used
// when the table was created. Views do not count.
Result<bool> TableExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view table) {
  int64_t count = 0;
  auto st = runner.QueryRow(ctx, "SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
                .Scan(count);
  if (!st) return Fail(st.error());
  return count > 0;
}

// Looks at the name alone: an index of that name on another table or with other columns counts as
// present.
Result<bool> IndexExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view index) {
  int64_t count = 0;
  auto st = runner.QueryRow(ctx, "SELECT COUNT(1) FROM sqlite_master WHERE type = 'index' AND name = ?", {index})
                .Scan(count);
  if (!st) return Fail(st.error());
  return count > 0;
}

// A missing table gives no rows and so false, just like a missing column; ShouldApplyRepair asks
// TableExists first to tell them apart.
Result<bool> ColumnExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view table, std::string_view column) {
  std::string quoted;
  for (char c : table) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  auto rows = runner.Query(ctx, "PRAGMA table_info(\"" + quoted + "\")", {});
  if (!rows) return Fail(rows.error());
  bool found = false;
  while (rows->Next()) {
    ::platform::sqlite::Value cid, name, type, notnull, dflt, pk;
    if (auto st = rows->Scan(cid, name, type, notnull, dflt, pk); !st) return Fail(st.error());
    if (auto* text = std::get_if<std::string>(&name); text && *text == column) found = true;
  }
  // Next also ends the loop on an error. Unchecked, a failed read would look like a missing column
  // and set off its repair.
  if (auto st = rows->Err(); !st) return Fail(st.error());
  return found;
}

// Leaves out the engine's own tables and the two bookkeeping tables, so a database holding nothing
// else counts as 0.
Result<int64_t> CountUserTables(const Context& ctx, ::platform::sqlite::Runner& runner) {
  int64_t count = 0;
  auto st = runner
                .QueryRow(ctx,
                          "SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
                          "name NOT IN ('schema_migrations','db_runtime_versions')",
                          {})
                .Scan(count);
  if (!st) return Fail(st.error());
  return count;
}

Result<bool> ShouldApplyRepair(const Context& ctx, ::platform::sqlite::Runner& runner, const RepairBlock& block) {
  // No condition guards this kind: its SQL runs each time the file is applied, so it has to bear
  // repetition if the file is.
  if (block.kind == "repair-sql") return true;
  if (block.kind == "repair-index") {
    auto exists = IndexExists(ctx, runner, block.index);
    if (!exists) {
      return Fail(Error::Wrap(exists.error(), fmt::format("sqlite repair: inspect index {}: ", block.index)));
    }
    return !*exists;
  }
  if (block.kind == "repair-column") {
    auto table = TableExists(ctx, runner, block.table);
    if (!table) return Fail(Error::Wrap(table.error(), fmt::format("sqlite repair: inspect table {}: ", block.table)));
    // With no table there is nothing to add a column to, so the block is skipped without an error.
    if (!*table) return false;
    auto column = ColumnExists(ctx, runner, block.table, block.column);
    if (!column) {
      return Fail(Error::Wrap(column.error(),
                              fmt::format("sqlite repair: inspect column {}.{}: ", block.table, block.column)));
    }
    return !*column;
  }
  return Fail(fmt::format("sqlite repair: unsupported directive {}", ::platform::Quote(block.kind)));
}

// The whole file is parsed before anything runs, so a bad directive leaves the database untouched.
// No transaction is opened here: when a later statement fails, the earlier ones stay unless the
// caller's own transaction undoes them.
Status ApplyMigrationFile(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view body) {
  auto parsed = ParseRepairBlocks(body);
  if (!parsed) return Fail(parsed.error());
  if (!::platform::text::TrimSpace(parsed->main).empty()) {
    if (auto done = runner.Exec(ctx, parsed->main, {}); !done) return Fail(done.error());
  }
  for (const auto& block : parsed->repairs) {
    // Decided just before each block, not up front, so it sees what the main part and earlier
    // blocks did. If the main part has just created the index, its repair-index block is skipped.
    auto apply = ShouldApplyRepair(ctx, runner, block);
    if (!apply) return Fail(apply.error());
    if (*apply && !::platform::text::TrimSpace(block.sql).empty()) {
      if (auto done = runner.Exec(ctx, block.sql, {}); !done) return Fail(done.error());
    }
  }
  return {};
}

}  // namespace migrate_internal
}  // namespace tarvos::platform::sqlite
