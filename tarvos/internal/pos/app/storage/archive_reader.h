// Reading an archive back: the data file line by line (a line feed ends a
// line, a carriage return before it is dropped, a line may not exceed
// 16 MiB), hashed as it is read, and the value readers of archived rows.
// Pure apart from the file it reads; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/files/files.h"
#include "tarvos/internal/pos/domain/storage/archive.h"

namespace tarvos::pos::app::storage {

namespace domain_storage = ::tarvos::pos::domain::storage;

// The longest data line read; a longer one makes the file unreadable.
inline constexpr size_t kMaxArchiveLine = 16 * 1024 * 1024;

// A data line that is not a row object.
inline constexpr ::platform::Sentinel kArchiveJSONLMalformed{"archive jsonl malformed"};

// Calls visit for every non-blank line decoded as a row, in file order; visit
// answers true to stop. hash, when given, receives every byte read.
// Errors: kNotExist for a missing file, kArchiveJSONLMalformed, a read failure
// (a line above kMaxArchiveLine included), or visit's own.
using RowVisitor = std::function<::platform::Result<bool>(const domain_storage::ArchiveExportRow&)>;
::platform::Status ScanArchiveJSONL(::tarvos::platform::files::FileSystem& fs, const std::string& path,
                                    const RowVisitor& visit, std::function<void(std::string_view)> hash = {});

// Codes of a check, each once, in the order first added.
class ReasonList {
 public:
  void Add(std::string_view code);
  const std::vector<std::string>& codes() const { return codes_; }
  std::vector<std::string> Take() { return std::move(codes_); }
  bool empty() const { return codes_.empty(); }
  bool Has(std::string_view code) const;

 private:
  std::vector<std::string> codes_;
};

// Equal counts of two archive scopes; the kitchen rows and the blocking
// count are not compared.
bool ArchiveCountsEqual(const domain_storage::ArchiveExportCounts& a, const domain_storage::ArchiveExportCounts& b);

// Absent or null: ""; a string trimmed; anything else in its JSON text.
std::string ArchiveStringValue(const domain_storage::ArchiveMetadataRow& row, std::string_view column);
// Absent, null or unreadable: 0; numbers cut towards zero; strings read as decimals.
int64_t ArchiveInt64Value(const domain_storage::ArchiveMetadataRow& row, std::string_view column);
// "snapshot" present, not null, and not a blank string.
bool ArchiveRowHasSnapshotPayload(const domain_storage::ArchiveMetadataRow& row);
// The snapshot object; a string is parsed; anything else gives {}.
::tarvos::pos::domain::wire::Json ArchiveSnapshotValue(const domain_storage::ArchiveMetadataRow& row);
// Every identity column of the row's table is non-empty; unknown tables fail.
bool ArchiveRowHasRequiredIdentity(const domain_storage::ArchiveExportRow& row);
// No "payload" or "payload_json" key, and the policy "summary_without_payload".
bool SummaryRowPayloadPolicyPreserved(const domain_storage::ArchiveMetadataRow& row);

}  // namespace tarvos::pos::app::storage
