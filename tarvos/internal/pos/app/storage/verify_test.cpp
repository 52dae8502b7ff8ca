// Verification of exported archives: the codes of a tampered file or
// manifest, in their order, and the paths a request may name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tarvos/internal/pos/app/storage/testing/service_fixture.h"

namespace tarvos::pos::app::storage {
namespace {

namespace fs = std::filesystem;
namespace wire = ::tarvos::pos::domain::wire;
using testing::StorageServiceFixture;

// Each test begins with one freshly exported archive whose manifest is kept in manifest_. The
// tests then change the files on disk and compare the codes that verification returns.
class VerifyArchiveTest : public StorageServiceFixture {
 protected:
  void SetUp() override {
    StorageServiceFixture::SetUp();
    // A fatal failure inside the base SetUp only leaves that function. Without this check the
    // export below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Week();
    auto exported = Service_().ExportArchive(ctx_, Export("2026-03-02"));
    ASSERT_TRUE(exported) << exported.error().Text();
    manifest_ = *exported;
  }

  Service& Service_() {
    // Built on first use and then kept, so the export and the later verifications of a test go
    // through one instance.
    if (!service_) service_ = std::make_unique<Service>(NewService());
    return *service_;
  }

  // Returns the codes in the order verification reports them. Damage is expected as codes inside a
  // successful result, so a failed call is a test failure of its own and yields "<error>", which
  // no case expects. The valid flag must agree with the list being empty.
  std::vector<std::string> Errors(const ArchiveVerifyCommand& command) {
    auto result = Service_().VerifyArchive(ctx_, command);
    EXPECT_TRUE(result) << result.error().Text();
    if (!result) return {"<error>"};
    EXPECT_EQ(result->valid, result->errors.empty());
    return result->errors;
  }
  // Names the archive by its id alone and leaves both paths empty, so verification has to find the
  // files itself.
  std::vector<std::string> Errors() { return Errors(ArchiveVerifyCommand{Seed(), manifest_.archive_id, "", ""}); }

  static void Append(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // next verification reads the file. Binary mode keeps line feeds as given, which matters for a
    // file that is hashed.
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << bytes;
  }
  // Rewrites only the manifest, so the data file keeps its hash and the codes that follow come
  // from the edited field alone.
  void EditManifest(const std::function<void(wire::Json&)>& edit) {
    auto json = wire::Parse(ReadFile(manifest_.manifest_path));
    ASSERT_TRUE(json);
    edit(*json);
    Write(manifest_.manifest_path, wire::MarshalIndent(*json, 2) + "\n");
  }

  std::unique_ptr<Service> service_;
  domain_storage::ArchiveManifest manifest_;
};

TEST_F(VerifyArchiveTest, ASoundArchiveIsValid) {
  auto result = Service_().VerifyArchive(ctx_, ArchiveVerifyCommand{Seed(), manifest_.archive_id, "", ""});
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->valid);
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  EXPECT_EQ(result->archive_id, manifest_.archive_id);
  EXPECT_EQ(result->archive_path, manifest_.archive_path);
  EXPECT_EQ(result->counts.archived_rows, manifest_.counts.archived_rows);
  // The hash computed from the file now has to equal the one the export put in the manifest.
  EXPECT_EQ(result->verification.computed_sha256, manifest_.sha256);
  EXPECT_TRUE(result->verification.AllChecksPassed());
  EXPECT_EQ(result->tables.size(), 18u);
}

TEST_F(VerifyArchiveTest, EachTamperingGivesItsCodes) {
  const std::string data = ReadFile(manifest_.archive_path);
  const std::string manifest = ReadFile(manifest_.manifest_path);
  struct Case {
    std::string name;
    std::function<void()> tamper;
    std::vector<std::string> errors;
  };
  // The search starts at size - 2 to step over the final line feed. For "a\nb\n" (4 bytes) it
  // starts at index 2, finds the line feed at 1 and keeps the first 2 bytes, "a\n".
  const std::string last_line_removed = data.substr(0, data.rfind('\n', data.size() - 2) + 1);
  // Lists are compared whole and in order. An appended line feed or blank changes the hash but no
  // count, while a removed line changes both. An edited kitchen count is expected to give no code,
  // unlike archived_rows. A malformed or overlong line gives its own code alone, without the hash
  // mismatch.
  const Case cases[] = {
      {"one line feed appended", [&] { Append(manifest_.archive_path, "\n"); }, {"archive_sha_mismatch"}},
      {"one blank appended", [&] { Append(manifest_.archive_path, " "); }, {"archive_sha_mismatch"}},
      {"last line removed", [&] { Write(manifest_.archive_path, last_line_removed); },
       {"archive_sha_mismatch", "archive_manifest_counts_mismatch"}},
      {"rows said deleted", [&] { EditManifest([](wire::Json& j) { j["runtime_rows_deleted"] = true; }); },
       {"archive_runtime_rows_deleted_true"}},
      {"kitchen counts edited", [&] { EditManifest([](wire::Json& j) { j["counts"]["kitchen_tickets"] = 99; }); }, {}},
      {"archived rows edited", [&] { EditManifest([](wire::Json& j) { j["counts"]["archived_rows"] = 1; }); },
       {"archive_manifest_counts_mismatch"}},
      {"version edited", [&] { EditManifest([](wire::Json& j) { j["version"] = "v0"; }); },
       {"archive_manifest_version_mismatch"}},
      {"summary said to carry payload",
       [&] { EditManifest([](wire::Json& j) { j["tables"][16]["payload_included"] = true; }); },
       {"archive_sensitive_payload_policy_violation"}},
      {"summary row with a payload key",
       [&] {
         // The key goes in directly before the last "payload_policy" of the file, with its own
         // comma, so the line stays valid JSON and only the policy and the hash are broken.
         std::string edited = data;
         auto at = edited.rfind("\"payload_policy\"");
         edited.insert(at, "\"payload\":null,");
         Write(manifest_.archive_path, edited);
       },
       {"archive_sha_mismatch", "archive_sensitive_payload_policy_violation"}},
      {"check dated on the cutoff",
       [&] {
         std::string edited = data;
         // The inner search moves to the first checks line and the outer one takes the first
         // business date from there. Both texts are 34 characters long, so the line keeps its
         // shape. The archive was exported for 2026-03-02, and a check dated on that very day
         // already counts as out of range.
         auto at = edited.find("\"business_date_local\":\"2026-03-01\"", edited.find("{\"table\":\"checks\""));
         edited.replace(at, 34, "\"business_date_local\":\"2026-03-02\"");
         Write(manifest_.archive_path, edited);
       },
       {"archive_sha_mismatch", "archive_business_date_range_mismatch"}},
      {"malformed line", [&] { Append(manifest_.archive_path, "[1]\n"); }, {"archive_jsonl_malformed"}},
      {"a line above 16 MiB", [&] { Append(manifest_.archive_path, std::string(16 * 1024 * 1024 + 1, 'x')); },
       {"archive_unreadable"}},
      {"data file missing", [&] { fs::remove(manifest_.archive_path); }, {"archive_missing"}},
      {"manifest not JSON", [&] { Write(manifest_.manifest_path, "{\"version\":"); }, {"archive_manifest_invalid"}},
      {"manifest missing", [&] { fs::remove(manifest_.manifest_path); }, {"archive_manifest_missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    EXPECT_EQ(Errors(), c.errors);
    // Both files are written back after each case, which also recreates one that the case removed.
    Write(manifest_.archive_path, data);
    Write(manifest_.manifest_path, manifest);
  }
  // Shows that the restoring works, so no case inherited codes from the one before it.
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(VerifyArchiveTest, PathsStayInsideTheArchiveDirectory) {
  const std::string other = dir_.Join("elsewhere");
  fs::create_directories(other);
  fs::copy_file(manifest_.manifest_path, other + "/manifest.json");
  fs::copy_file(manifest_.archive_path, other + "/archive.jsonl");
  // By name the link lies inside the archive directory, but it leads outside. A check on the text
  // of the path alone would let it through.
  fs::create_symlink(other, archives_ + "/link-out");
  fs::create_directories(archives_ + "/inner");
  fs::copy_file(manifest_.archive_path, archives_ + "/inner/copy.jsonl");
  const std::vector<std::string> outside{"archive_manifest_outside_archive_dir", "archive_path_outside_archive_dir"};
  struct Case {
    std::string name, manifest_path, archive_path;
    std::vector<std::string> errors;
  };
  // The outside files are real copies, so the refusals cannot come from a missing file. A data
  // file that differs from the manifest's gives the mismatch code even inside the directory, and
  // the outside code follows when it also lies elsewhere. A directory given as manifest is
  // unreadable, not missing.
  const Case cases[] = {
      {"explicit paths inside", manifest_.manifest_path, manifest_.archive_path, {}},
      {"through ..", archives_ + "/" + manifest_.archive_id + "/../../elsewhere/manifest.json", "", outside},
      {"absolute elsewhere", other + "/manifest.json", "", outside},
      {"symlink out", archives_ + "/link-out/manifest.json", "", outside},
      {"data file outside", manifest_.manifest_path, other + "/archive.jsonl",
       {"archive_path_manifest_mismatch", "archive_path_outside_archive_dir"}},
      {"another data file inside", manifest_.manifest_path, archives_ + "/inner/copy.jsonl",
       {"archive_path_manifest_mismatch"}},
      {"the archive directory itself", archives_, "", {"archive_manifest_unreadable"}},
      {"nothing named", "", "", {"archive_manifest_missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive id stays empty here, so the two paths alone say what to verify.
    EXPECT_EQ(Errors(ArchiveVerifyCommand{Seed(), "", c.manifest_path, c.archive_path}), c.errors);
  }
}

}  // namespace
}  // namespace tarvos::pos::app::storage
