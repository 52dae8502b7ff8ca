// Opening the process's database: one writer connection and eight readers for
// plain reads, WAL, synchronous NORMAL, foreign keys on, busy timeout 5000 ms,
// and a gate that refuses an engine or settings below the production baseline
// before anything uses the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sqlite/database.h"

namespace tarvos::platform::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;

inline constexpr std::string_view kFunctionalMinimum = "3.37.0";
inline constexpr std::string_view kWALPilotBaseline = "3.51.3";

struct RuntimeReport {
  std::string sqlite_version;
  std::string journal_mode;
  int64_t synchronous = 0;
  int64_t foreign_keys = 0;
  int64_t busy_timeout_ms = 0;
};

// Creates the file's directory (mode 0755) unless it is ".", opens, configures
// and gates; the handle is closed again on every failure.
Result<std::unique_ptr<::platform::sqlite::Database>> Open(const std::string& path);

// Turns a file made before it could give free pages back on request
// (auto_vacuum NONE) into one that can (INCREMENTAL) by rebuilding it once,
// when the disk has room for the rebuild; Open calls it before the readers
// open. Nothing else may use the file meanwhile.
Status EnsureIncrementalVacuum(::platform::sqlite::Runner& db, const std::string& path);

// Reads the settings back and validates them; the report is filled whenever
// all five values could be read.
std::pair<RuntimeReport, Status> EnsureRuntimeGate(const Context& ctx, ::platform::sqlite::Runner& db);

Status ValidateRuntimeReport(const RuntimeReport& report);
// -1, 0 or 1; fails when either text is not major.minor.patch.
Result<int> CompareSQLiteVersions(std::string_view a, std::string_view b);
bool MeetsWALPilotBaseline(std::string_view version);
std::string PinnedBackportsLabel();

}  // namespace tarvos::platform::sqlite
