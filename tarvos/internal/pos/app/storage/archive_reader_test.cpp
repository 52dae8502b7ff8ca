// The data-file scanner on files written by hand: line endings, blank lines,
// the 16 MiB line bound on both sides, malformed lines, stopping early; and
// the value readers on the kinds of JSON an archived row can hold.
#include "tarvos/internal/pos/app/storage/archive_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace tarvos::pos::app::storage {
namespace {

namespace files = ::tarvos::platform::files;
namespace wire = ::tarvos::pos::domain::wire;

// Keeps rows and status together, so a case can check which rows were delivered before a failure.
struct Scanned {
  std::vector<std::string> ids;
  ::platform::Status status;
};

// A stop_after of 0 never stops. Otherwise the row is recorded before the count is compared, so 1
// yields one row and then ends the scan.
Scanned Scan(const std::string& path, size_t stop_after = 0) {
  Scanned out;
  out.status = ScanArchiveJSONL(files::LinuxFileSystem(), path, [&](const domain_storage::ArchiveExportRow& row) {
    out.ids.push_back(row.table + ":" + ArchiveStringValue(row.row, "id"));
    return ::platform::Result<bool>(stop_after != 0 && out.ids.size() == stop_after);
  });
  return out;
}

// A row line padded with blanks inside the object to exactly `size` bytes.
std::string LineOfSize(size_t size) {
  std::string line = R"({"table":"orders","row":{"id":"big"}})";
  // The blanks go in after the opening brace, where JSON ignores them. The unpadded line has 37
  // bytes, and size must not be smaller, because the subtraction is unsigned.
  line.insert(1, std::string(size - line.size(), ' '));
  return line;
}

TEST(ScanArchiveJSONLTest, LinesAsTheExportWritesThemAndAsEditorsLeaveThem) {
  ::platform::testing::TempDir dir;
  struct Case {
    std::string name, bytes;
    std::vector<std::string> ids;
    bool ok;
    size_t stop_after = 0;
  };
  const std::string a = R"({"table":"orders","row":{"id":"a"}})";
  const std::string b = R"({"table":"checks","row":{"id":"b"}})";
  // Failing cases still list the rows before the bad line, since each row is visited as soon as
  // its line is complete.
  const Case cases[] = {
      {"line feeds", a + "\n" + b + "\n", {"orders:a", "checks:b"}, true},
      {"carriage returns and blank lines", a + "\r\n\r\n  \n" + b + "\r\n", {"orders:a", "checks:b"}, true},
      {"no final line feed", a + "\n" + b, {"orders:a", "checks:b"}, true},
      {"empty file", "", {}, true},
      {"stopped after the first", a + "\n" + b + "\n", {"orders:a"}, true, 1},
      {"a line of exactly 16 MiB", LineOfSize(kMaxArchiveLine) + "\n" + b + "\n", {"orders:big", "checks:b"}, true},
      {"a line of 16 MiB and one byte", a + "\n" + LineOfSize(kMaxArchiveLine + 1) + "\n" + b + "\n", {"orders:a"},
       false},
      {"malformed after a good line", a + "\n{\"table\":\n" + b + "\n", {"orders:a"}, false},
      {"an array line", "[1,2]\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("archive.jsonl");
    // Every case reuses one path, so truncation drops the previous content, and binary mode keeps
    // the line endings as written. The temporary stream closes at the end of this statement,
    // before the scan opens the file.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << c.bytes;
    Scanned scanned = Scan(path, c.stop_after);
    EXPECT_EQ(scanned.ids, c.ids);
    EXPECT_EQ(scanned.status.has_value(), c.ok) << (scanned.status ? "" : scanned.status.error().Text());
  }
  // This line is valid JSON and an object, so it gets past parsing and fails in the row decoder,
  // unlike the cut-off line in the table above.
  std::ofstream(dir.Join("bad.jsonl")) << "{\"table\":1}\n";
  EXPECT_TRUE(Scan(dir.Join("bad.jsonl")).status.error().Is(kArchiveJSONLMalformed));
  // Without a line feed the per-line check is never reached. With full reads, 256 chunks of 64 KiB
  // make exactly 16 MiB, and the one byte read after them trips the check on the unfinished line.
  std::ofstream(dir.Join("long.jsonl")) << LineOfSize(kMaxArchiveLine + 1);
  auto too_long = Scan(dir.Join("long.jsonl")).status;
  // Has to end the test on success, because the next line reads an error that would not exist.
  ASSERT_FALSE(too_long);
  EXPECT_FALSE(too_long.error().Is(kArchiveJSONLMalformed)) << "a read failure, not a malformed line";
  EXPECT_TRUE(Scan(dir.Join("absent.jsonl")).status.error().Is(::platform::kNotExist));
}

TEST(ArchiveValueTest, ReadersOfArchivedColumns) {
  auto row = [](std::string_view json) {
    return *domain_storage::ArchiveMetadataRow::FromJSON(*wire::Parse(json));
  };
  const auto r = row(R"({"s":"  x ","n":12,"f":-3.9,"t":true,"ns":" 42 ","bad":"4x","nul":null,)"
                     R"("snap":1,"snapshot":"{\"total\":5}"})");
  EXPECT_EQ(ArchiveStringValue(r, "s"), "x");
  EXPECT_EQ(ArchiveStringValue(r, "n"), "12");
  EXPECT_EQ(ArchiveStringValue(r, "t"), "true");
  EXPECT_EQ(ArchiveStringValue(r, "nul"), "");
  EXPECT_EQ(ArchiveStringValue(r, "absent"), "");
  EXPECT_EQ(ArchiveInt64Value(r, "n"), 12);
  // Truncation gives -3 where rounding down would give -4.
  EXPECT_EQ(ArchiveInt64Value(r, "f"), -3);
  EXPECT_EQ(ArchiveInt64Value(r, "ns"), 42);
  EXPECT_EQ(ArchiveInt64Value(r, "bad"), 0);
  // A boolean matches none of the numeric or string branches and ends at the final 0, although its
  // text form is "true".
  EXPECT_EQ(ArchiveInt64Value(r, "t"), 0);
  EXPECT_EQ(ArchiveSnapshotValue(r), wire::Json::parse(R"({"total":5})"));
  EXPECT_TRUE(ArchiveRowHasSnapshotPayload(r));
  EXPECT_FALSE(ArchiveRowHasSnapshotPayload(row(R"({"snapshot":"  "})")));
  EXPECT_FALSE(ArchiveRowHasSnapshotPayload(row(R"({"snapshot":null})")));
  // The string parses, but to an array, so the object check sends it to {}.
  EXPECT_EQ(ArchiveSnapshotValue(row(R"({"snapshot":"[1]"})")), wire::Json::object());

  EXPECT_TRUE(SummaryRowPayloadPolicyPreserved(row(R"({"payload_policy":"summary_without_payload"})")));
  EXPECT_FALSE(SummaryRowPayloadPolicyPreserved(row(R"({"payload_policy":"summary_without_payload","payload":null})")));
  EXPECT_FALSE(SummaryRowPayloadPolicyPreserved(row(R"({"payload_policy":"full"})")));

  EXPECT_TRUE(ArchiveRowHasRequiredIdentity({"payments", row(R"({"id":"p","precheck_id":"pc"})")}));
  // The blank precheck_id is trimmed to nothing and counts as missing.
  EXPECT_FALSE(ArchiveRowHasRequiredIdentity({"payments", row(R"({"id":"p","precheck_id":" "})")}));
  // No identity columns are listed for this table, so a filled id does not help.
  EXPECT_FALSE(ArchiveRowHasRequiredIdentity({"shifts", row(R"({"id":"s"})")}));
}

}  // namespace
}  // namespace tarvos::pos::app::storage
