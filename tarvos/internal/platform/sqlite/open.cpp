#include "tarvos/internal/platform/sqlite/open.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "platform/errors/quote.h"

namespace tarvos::platform::sqlite {

using ::platform::Fail;

namespace {

// Patched releases accepted below the baseline.
constexpr std::array<std::string_view, 2> kPinnedBackports = {"3.50.7", "3.44.6"};

struct Version {
  int64_t major, minor, patch;
};

Result<int64_t> ParseSignedDecimal(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool ok = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  int64_t value = 0;
  if (ok) {
    const char* begin = part.data() + (part[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, part.data() + part.size(), value);
    ok = ec == std::errc() && ptr == part.data() + part.size();
    if (ec == std::errc::result_out_of_range) {
      return Fail(fmt::format("parsing {}: value out of range", ::platform::Quote(part)));
    }
  }
  if (!ok) return Fail(fmt::format("parsing {}: invalid syntax", ::platform::Quote(part)));
  return value;
}

Result<Version> ParseSQLiteVersion(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return Fail("expected major.minor.patch");
  int64_t fields[3];
  for (size_t i = 0; i < 3; ++i) {
    auto value = ParseSignedDecimal(parts[i]);
    if (!value) return Fail(value.error());
    fields[i] = *value;
  }
  return Version{fields[0], fields[1], fields[2]};
}

// Set on every connection to the file; the gate reads them back on the writer.
constexpr std::string_view kConnectionSettings =
    "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;";

// Plain reads run on these beside the writer, so a list does not wait behind
// a heavier page or a sale's commit. One for each of the eight screens a busy
// node serves at once: with four, lists at eight connections spent most of
// their p99 waiting for a reader. Each costs a file handle, a page cache and
// its own parsed schema and statements (about 0.5 MiB resident).
constexpr size_t kReaders = 8;
// A reader's cache starts empty whenever another connection has committed
// since its last read, so it only holds one read's pages: 1 MiB each.
constexpr std::string_view kReaderSettings = "PRAGMA cache_size = -1024; PRAGMA query_only = ON;";

// The writer keeps a statement's undo pages in memory. A multi-row update in
// a transaction (a sale with its count triggers, the sender's claim and
// marks) needs that undo; with the engine's default it went to a temporary
// file past 64 KiB, created and removed for each such statement, and a
// larger spill limit is taken as one block that size. In memory it grows in
// 1 KiB pieces and is gone with the statement. The readers keep temporary
// files: the export's and the lists' sorts stay on disk.
// Its cache holds 16 MiB: on a node a year old a sale's inserts reach into
// a few dozen large indexes, and with the engine's 2 MiB their inner pages
// were read again from the file while every other writer waited (the
// sales' p99 on such a node 1.1–1.3 times a fresh one's; with 16 MiB
// 0.8–1.2). An idle node gives the pages back (ReleaseMemory).
constexpr std::string_view kWriterSettings = "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16384;";

// PRAGMA auto_vacuum of a file whose free pages are given back on request
// ("PRAGMA incremental_vacuum(N)", a short write at a time), which is how the
// archive apply shrinks the file while the node sells.
constexpr int64_t kIncrementalAutoVacuum = 2;

// 4 KiB pages. A sale dirties one leaf of each of the few dozen indexes it
// reaches and the log takes each dirty page whole, so with 16 KiB pages a
// sale appended 3.2 times the log bytes (4.4 against 1.4 MB) and sent 2.9
// times the bytes to the disk, for a file no smaller (1.02 times) and sales
// no faster (bench/page_size, 5,000 generated sales).
constexpr int64_t kPageSize = 4096;

Status ConfigureRuntime(::platform::sqlite::Runner& db) {
  Context ctx = Context::Background();
  // The page size holds from the file's first write, which the switch to WAL
  // already makes, so it goes first; a file made before keeps its own (in
  // WAL mode not even a rebuild changes it).
  if (auto done = db.Exec(ctx, fmt::format("PRAGMA page_size = {}", kPageSize), {}); !done) {
    return Fail(Error::Wrap(done.error(), "configure sqlite runtime: "));
  }
  // Takes effect when a new file gets its first table; an older file is
  // rebuilt once by EnsureIncrementalVacuum.
  if (auto done = db.Exec(ctx, "PRAGMA auto_vacuum = INCREMENTAL", {}); !done) {
    return Fail(Error::Wrap(done.error(), "configure sqlite runtime: "));
  }
  std::string mode;
  if (auto st = db.QueryRow(ctx, "PRAGMA journal_mode = WAL", {}).Scan(mode); !st) {
    return Fail(Error::Wrap(st.error(), "configure sqlite runtime: "));
  }
  auto done = db.Exec(ctx, std::string(kConnectionSettings) + std::string(kWriterSettings), {});
  if (!done) return Fail(Error::Wrap(done.error(), "configure sqlite runtime: "));
  return {};
}

}  // namespace

Status EnsureIncrementalVacuum(::platform::sqlite::Runner& db, const std::string& path) {
  Context ctx = Context::Background();
  int64_t mode = 0;
  if (auto st = db.QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode); !st) return Fail(st.error());
  if (mode == kIncrementalAutoVacuum) return {};
  // The engine changes the mode of a file that has tables only by rebuilding
  // it, which holds the file for as long as that takes: done here, before
  // the node serves, once. The rebuild needs its temporary copy and a log as
  // large as the file beside it; with less free space than that the file
  // stays as it is (the apply then reports that it cannot compact).
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(fmt::format("convert {} to incremental vacuum: {}", path, ec.message()));
  const auto space = std::filesystem::space(std::filesystem::path(path).parent_path().empty()
                                                ? std::filesystem::path(".")
                                                : std::filesystem::path(path).parent_path(),
                                            ec);
  if (ec) return Fail(fmt::format("convert {} to incremental vacuum: {}", path, ec.message()));
  if (space.available / 5 < size / 2) {
    return Fail(fmt::format("convert {} to incremental vacuum: {} bytes free, {} needed", path, space.available,
                            size / 2 * 5));
  }
  // The rebuild's copy goes to a file, not into the writer's memory.
  auto rebuilt = db.Exec(ctx, "PRAGMA temp_store = FILE; VACUUM", {});
  auto restored = db.Exec(ctx, std::string(kWriterSettings), {});
  if (!rebuilt) return Fail(Error::Wrap(rebuilt.error(), "convert to incremental vacuum: "));
  if (!restored) return Fail(Error::Wrap(restored.error(), "convert to incremental vacuum: "));
  // The log holds the whole rebuilt file now: copied back and emptied.
  if (auto done = db.Exec(ctx, "PRAGMA wal_checkpoint(TRUNCATE)", {}); !done) {
    return Fail(Error::Wrap(done.error(), "convert to incremental vacuum: "));
  }
  if (auto st = db.QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode); !st) return Fail(st.error());
  if (mode != kIncrementalAutoVacuum) return Fail(fmt::format("convert {} to incremental vacuum: mode {}", path, mode));
  return {};
}

std::string PinnedBackportsLabel() {
  std::vector<std::string> members(kPinnedBackports.begin(), kPinnedBackports.end());
  std::ranges::sort(members);
  return fmt::format("{}", fmt::join(members, "/"));
}

Result<int> CompareSQLiteVersions(std::string_view a, std::string_view b) {
  auto left = ParseSQLiteVersion(a);
  if (!left) return Fail(left.error());
  auto right = ParseSQLiteVersion(b);
  if (!right) return Fail(right.error());
  auto l = std::array{left->major, left->minor, left->patch};
  auto r = std::array{right->major, right->minor, right->patch};
  for (size_t i = 0; i < 3; ++i) {
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return 0;
}

bool MeetsWALPilotBaseline(std::string_view version) {
  if (std::ranges::find(kPinnedBackports, version) != kPinnedBackports.end()) return true;
  auto cmp = CompareSQLiteVersions(version, kWALPilotBaseline);
  return cmp && *cmp >= 0;
}

Status ValidateRuntimeReport(const RuntimeReport& report) {
  auto cmp = CompareSQLiteVersions(report.sqlite_version, kFunctionalMinimum);
  if (!cmp) {
    return Fail(Error::Wrap(cmp.error(), fmt::format("sqlite runtime gate failed: invalid sqlite_version {}: ",
                                                     ::platform::Quote(report.sqlite_version))));
  }
  if (*cmp < 0) {
    return Fail(fmt::format(
        "sqlite runtime gate failed: sqlite_version {} is below functional minimum {}; required production WAL "
        "pilot baseline is {} or pinned backport {}",
        report.sqlite_version, kFunctionalMinimum, kWALPilotBaseline, PinnedBackportsLabel()));
  }
  if (!MeetsWALPilotBaseline(report.sqlite_version)) {
    return Fail(fmt::format(
        "sqlite runtime gate failed: sqlite_version {} does not satisfy required production WAL pilot baseline {} "
        "or pinned backport {}; functional minimum is {}",
        report.sqlite_version, kWALPilotBaseline, PinnedBackportsLabel(), kFunctionalMinimum));
  }
  std::string mode = report.journal_mode;
  std::ranges::transform(mode, mode.begin(), [](unsigned char c) { return std::tolower(c); });
  if (mode != "wal") {
    return Fail(fmt::format("sqlite runtime gate failed: PRAGMA journal_mode = {}, want WAL",
                            ::platform::Quote(report.journal_mode)));
  }
  if (report.synchronous != 1) {
    return Fail(fmt::format("sqlite runtime gate failed: PRAGMA synchronous = {}, want {} (NORMAL)",
                            report.synchronous, 1));
  }
  if (report.foreign_keys != 1) {
    return Fail(fmt::format("sqlite runtime gate failed: PRAGMA foreign_keys = {}, want {} (ON)",
                            report.foreign_keys, 1));
  }
  if (report.busy_timeout_ms < 5000) {
    return Fail(fmt::format("sqlite runtime gate failed: PRAGMA busy_timeout = {}, want at least {}",
                            report.busy_timeout_ms, 5000));
  }
  return {};
}

std::pair<RuntimeReport, Status> EnsureRuntimeGate(const Context& ctx, ::platform::sqlite::Runner& db) {
  RuntimeReport report;
  auto fail = [](const Error& cause, std::string_view what) {
    return std::pair{RuntimeReport{}, Status(Fail(Error::Wrap(cause, fmt::format("sqlite runtime gate: {}: ", what))))};
  };
  if (auto st = db.QueryRow(ctx, "SELECT sqlite_version()", {}).Scan(report.sqlite_version); !st) {
    return fail(st.error(), "sqlite_version() is unavailable");
  }
  if (auto st = db.QueryRow(ctx, "PRAGMA journal_mode", {}).Scan(report.journal_mode); !st) {
    return fail(st.error(), "PRAGMA journal_mode failed");
  }
  if (auto st = db.QueryRow(ctx, "PRAGMA synchronous", {}).Scan(report.synchronous); !st) {
    return fail(st.error(), "PRAGMA synchronous failed");
  }
  if (auto st = db.QueryRow(ctx, "PRAGMA foreign_keys", {}).Scan(report.foreign_keys); !st) {
    return fail(st.error(), "PRAGMA foreign_keys failed");
  }
  if (auto st = db.QueryRow(ctx, "PRAGMA busy_timeout", {}).Scan(report.busy_timeout_ms); !st) {
    return fail(st.error(), "PRAGMA busy_timeout failed");
  }
  return {report, ValidateRuntimeReport(report)};
}

Result<std::unique_ptr<::platform::sqlite::Database>> Open(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && dir != ".") {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
  }
  auto db = ::platform::sqlite::Database::OpenRaw(path);
  if (!db) return Fail(Error::Wrap(db.error(), "configure sqlite runtime: "));
  if (auto st = ConfigureRuntime(**db); !st) {
    (*db)->Close();
    return Fail(st.error());
  }
  auto [report, gate] = EnsureRuntimeGate(Context::Background(), **db);
  if (!gate) {
    (*db)->Close();
    return Fail(gate.error());
  }
  // Not fatal: a node short of disk space still starts; its apply then
  // cannot compact and says so.
  (void)EnsureIncrementalVacuum(**db, path);
  if (auto st = (*db)->OpenReaders(kReaders, std::string(kConnectionSettings) + std::string(kReaderSettings)); !st) {
    (*db)->Close();
    return Fail(Error::Wrap(st.error(), "configure sqlite runtime: "));
  }
  // Commits stay short: the log is checkpointed beside them, not by them.
  if (auto st = (*db)->CheckpointInBackground(Context::Background()); !st) {
    (*db)->Close();
    return Fail(Error::Wrap(st.error(), "configure sqlite runtime: "));
  }
  return std::move(*db);
}

}  // namespace tarvos::platform::sqlite
