/*
 * Reads a JSON Lines archive from disk in fixed chunks, decodes each non-blank line into a row and
 * hands it to a callback, while an optional second callback gets the raw bytes first.
 * ScanArchiveJSONL joins lines that cross chunk borders and VisitLine decodes them, passing the
 * visitor's wish to stop back through a flag. The column readers and row checks work on one
 * decoded row and keep no state between calls.
 */
#include "tarvos/internal/pos/app/storage/archive_reader.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;
namespace wire = ::tarvos::pos::domain::wire;

constexpr size_t kReadChunk = 64 * 1024;

// Built on the first call and shared afterwards. The views point into string literals, so keys and
// columns must stay literals. A table without an entry here fails ArchiveRowHasRequiredIdentity
// whatever its row holds.
const std::map<std::string_view, std::vector<std::string_view>>& IdentityColumns() {
  static const std::map<std::string_view, std::vector<std::string_view>> columns = {
      {"orders", {"id"}},
      {"order_lines", {"id", "order_id"}},
      {"order_line_modifiers", {"id", "order_line_id"}},
      {"kitchen_tickets", {"id", "order_id", "order_line_id"}},
      {"kitchen_ticket_events", {"id", "ticket_id", "order_line_id"}},
      {"order_line_discounts", {"id", "order_id"}},
      {"order_surcharges", {"id", "order_id"}},
      {"prechecks", {"id", "order_id"}},
      {"precheck_lines", {"id", "precheck_id"}},
      {"precheck_line_modifiers", {"id", "precheck_id"}},
      {"precheck_discounts", {"id", "precheck_id"}},
      {"precheck_surcharges", {"id", "precheck_id"}},
      {"precheck_taxes", {"id", "precheck_id"}},
      {"payments", {"id", "precheck_id"}},
      {"payment_attempts", {"id", "payment_id"}},
      {"checks", {"id", "order_id"}},
      {"financial_operations", {"id", "check_id"}},
      {"financial_operation_items", {"id", "operation_id"}},
      {"local_event_log_summary", {"id", "event_id", "aggregate_type", "aggregate_id"}},
      {"pos_sync_outbox_summary", {"id", "command_id", "aggregate_type", "aggregate_id"}},
  };
  return columns;
}

// One line without its line feed (and a carriage return before it).
Status VisitLine(std::string_view line, const RowVisitor& visit, bool& stop) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // A blank line succeeds and leaves stop as it was, so the scan goes on.
  if (::platform::text::TrimSpace(line).empty()) return {};
  auto json = wire::Parse(line);
  if (!json) return Fail(Error::Of(kArchiveJSONLMalformed, json.error().Text()));
  auto row = domain_storage::ArchiveExportRow::FromJSON(*json);
  // The object check stands apart from decoding, so a line such as [1,2] is refused even if the
  // row decoder accepts it; the error text tells which of the two refused.
  if (!row || !json->is_object()) {
    return Fail(Error::Of(kArchiveJSONLMalformed, row ? "line is not an object" : row.error().Text()));
  }
  auto stopped = visit(*row);
  if (!stopped) return Fail(stopped.error());
  stop = *stopped;
  return {};
}

}  // namespace

// A visitor that stops early leaves later chunks unread and unhashed, so a digest of the whole
// file needs a visitor that never answers true.
Status ScanArchiveJSONL(::tarvos::platform::files::FileSystem& fs, const std::string& path, const RowVisitor& visit,
                        std::function<void(std::string_view)> hash) {
  auto file = fs.OpenRead(path);
  if (!file) return Fail(file.error());
  std::string pending;
  std::vector<char> chunk(kReadChunk);
  bool stop = false;
  while (!stop) {
    auto n = (*file)->Read(chunk.data(), chunk.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    std::string_view bytes(chunk.data(), *n);
    if (hash) hash(bytes);
    while (!stop && !bytes.empty()) {
      size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        // The chunk ended inside a line. Its start waits here, and the next chunk's bytes up to
        // the line feed are appended to it.
        pending.append(bytes);
        bytes = {};
        break;
      }
      pending.append(bytes.substr(0, end));
      bytes.remove_prefix(end + 1);
      // Measured without the line feed: exactly 16 MiB passes, one byte more fails.
      if (pending.size() > kMaxArchiveLine) return Fail("storage archive read: line longer than 16 MiB");
      if (auto done = VisitLine(pending, visit, stop); !done) return Fail(done.error());
      pending.clear();
    }
    // Also bounds a line whose end has not come yet, so a file without line feeds fails about one
    // chunk past the limit instead of filling memory.
    if (pending.size() > kMaxArchiveLine) return Fail("storage archive read: line longer than 16 MiB");
  }
  if (!stop && !pending.empty()) {
    if (auto done = VisitLine(pending, visit, stop); !done) return Fail(done.error());
  }
  if (auto closed = (*file)->Close(); !closed) return Fail(closed.error());
  return {};
}

void ReasonList::Add(std::string_view code) {
  if (!Has(code)) codes_.emplace_back(code);
}

bool ReasonList::Has(std::string_view code) const {
  for (const auto& c : codes_) {
    if (c == code) return true;
  }
  return false;
}

bool ArchiveCountsEqual(const domain_storage::ArchiveExportCounts& a, const domain_storage::ArchiveExportCounts& b) {
  // Takes its argument by value, so the three counts are zeroed in copies and the caller's scopes
  // stay untouched; the rest is left to the type's own equality.
  auto comparable = [](domain_storage::ArchiveExportCounts c) {
    c.kitchen_tickets = c.kitchen_ticket_events = c.blocking_outbox_messages = 0;
    return c;
  };
  return comparable(a) == comparable(b);
}

std::string ArchiveStringValue(const domain_storage::ArchiveMetadataRow& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end() || it->second.is_null()) return "";
  if (it->second.is_string()) return std::string(::platform::text::TrimSpace(it->second.get<std::string>()));
  return wire::Marshal(it->second);
}

int64_t ArchiveInt64Value(const domain_storage::ArchiveMetadataRow& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return 0;
  const auto& v = it->second;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Converting a double outside the int64_t range is undefined, so the cut is made at 9.2e18,
    // just below 2^63 (about 9.22e18).
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string_view text = ::platform::text::TrimSpace(v.get<std::string>());
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return n;
  }
  return 0;
}

// Tests presence, not shape: a snapshot of 1 counts as a payload here, while ArchiveSnapshotValue
// answers {} for it.
bool ArchiveRowHasSnapshotPayload(const domain_storage::ArchiveMetadataRow& row) {
  auto it = row.find("snapshot");
  if (it == row.end() || it->second.is_null()) return false;
  if (it->second.is_string()) return !::platform::text::TrimSpace(it->second.get<std::string>()).empty();
  return true;
}

wire::Json ArchiveSnapshotValue(const domain_storage::ArchiveMetadataRow& row) {
  auto it = row.find("snapshot");
  if (it == row.end()) return wire::Json::object();
  if (it->second.is_object()) return it->second;
  if (it->second.is_string()) {
    // Text that does not parse, or parses to something other than an object, falls through to {},
    // the same answer as for an absent snapshot.
    auto parsed = wire::Parse(it->second.get<std::string>());
    if (parsed && parsed->is_object()) return *parsed;
  }
  return wire::Json::object();
}

bool ArchiveRowHasRequiredIdentity(const domain_storage::ArchiveExportRow& row) {
  auto it = IdentityColumns().find(row.table);
  if (it == IdentityColumns().end()) return false;
  for (std::string_view column : it->second) {
    if (ArchiveStringValue(row.row, column).empty()) return false;
  }
  return true;
}

bool SummaryRowPayloadPolicyPreserved(const domain_storage::ArchiveMetadataRow& row) {
  // The key alone is enough to fail, even when its value is null.
  if (row.contains("payload_json") || row.contains("payload")) return false;
  return ArchiveStringValue(row, "payload_policy") == domain_storage::kTableContentSummaryWithoutPayload;
}

}  // namespace tarvos::pos::app::storage
