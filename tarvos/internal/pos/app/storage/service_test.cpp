// The storage service on a migrated database with a few sales from the
// storage fixture's builder: the cutoff check, the dry run and the plan, and
// the export's files read back byte for byte, including exports that fail
// on the way to the disk.
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/app/storage/testing/service_fixture.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "platform/clock/fake_clock.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"
#include "tarvos/internal/pos/infra/sqlite/testing/storage_fixture.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

namespace tarvos::pos::app::storage {
namespace {

namespace fs = std::filesystem;
namespace files = ::tarvos::platform::files;
namespace domain = ::tarvos::pos::domain;
namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Fail;
using ::platform::Status;

// Computes the digest apart from the service, so a test compares the reported hash with the bytes
// really on the disk. Two digits a byte, zero-padded (byte 10 becomes "0a"), give 64 lowercase
// characters.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
// those would also break a comparison with 0750. If stat fails, the zeroed struct makes the result
// 0 and the test goes on to report the mismatch.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The real file system, except that one step fails the way a full, read-only
// or network disk makes it fail. A failing close still closes the file.
class FaultyFiles final : public files::FileSystem {
 public:
  // step: "mkdir", "syncdir", or "<file name>:write|sync|close".
  explicit FaultyFiles(std::string step) : step_(std::move(step)) {}

  Status MakeDirs(const std::string& path, mode_t mode) override {
    // Fails before the real call, so this step leaves no directory behind.
    if (step_ == "mkdir") return Fail("mkdir " + path + ": read-only file system");
    return real_.MakeDirs(path, mode);
  }
  ::platform::Result<std::unique_ptr<files::WritableFile>> CreateNew(const std::string& path, mode_t mode) override {
    // The real file is created first and only then wrapped, so a later injected failure leaves a
    // real file on the disk for the export to clean up. The wrapper gets the bare file name,
    // because the steps are spelled "archive.jsonl:write" while the directory changes with each
    // archive id.
    auto file = real_.CreateNew(path, mode);
    if (!file) return file;
    return std::make_unique<File>(std::move(*file), step_, fs::path(path).filename().string());
  }
  Status SyncDir(const std::string& path) override {
    // The first directory sync goes through and the second fails; later ones would pass again. The
    // counter moves only for this step, and it belongs to the object, so each case needs a fresh
    // FaultyFiles.
    if (step_ == "syncdir" && ++dir_syncs_ == 2) return Fail("sync " + path + ": input/output error");
    return real_.SyncDir(path);
  }
  // Removal and the reading calls are never made to fail, so the export's own clean-up works on
  // the real disk after each injected error.
  Status Remove(const std::string& path) override { return real_.Remove(path); }
  ::platform::Result<std::unique_ptr<files::ReadableFile>> OpenRead(const std::string& path) override {
    return real_.OpenRead(path);
  }
  ::platform::Result<std::string> ReadAll(const std::string& path, size_t max_bytes) override {
    return real_.ReadAll(path, max_bytes);
  }
  ::platform::Result<std::string> ResolvePath(const std::string& path) override { return real_.ResolvePath(path); }
  ::platform::Result<std::vector<std::string>> ListDir(const std::string& path) override { return real_.ListDir(path); }

 private:
  // Wraps one real file and fails the operation whose "<name>:<operation>" equals the step. Steps
  // aimed at the other file of the archive pass through, so the data file can succeed while the
  // manifest fails.
  class File final : public files::WritableFile {
   public:
    File(std::unique_ptr<files::WritableFile> real, std::string step, std::string name)
        : real_(std::move(real)), step_(std::move(step)), name_(std::move(name)) {}
    Status Write(std::string_view bytes) override {
      // Returns before the real write, so the file exists but gets none of these bytes.
      if (step_ == name_ + ":write") return Fail("write " + name_ + ": no space left on device");
      return real_->Write(bytes);
    }
    Status Sync() override {
      // The bytes were already handed to the real file by then; only the promise that they reached
      // the disk is missing.
      if (step_ == name_ + ":sync") return Fail("sync " + name_ + ": input/output error");
      return real_->Sync();
    }
    Status Close() override {
      // The real close runs first so that no descriptor leaks; the injected error then replaces
      // its result.
      auto closed = real_->Close();
      if (step_ == name_ + ":close") return Fail("close " + name_ + ": stale file handle");
      return closed;
    }

   private:
    std::unique_ptr<files::WritableFile> real_;
    std::string step_, name_;
  };

  files::FileSystem& real_ = files::LinuxFileSystem();
  std::string step_;
  int dir_syncs_ = 0;
};

class StorageServiceTest : public testing::StorageServiceFixture {
 protected:
  // One closed sale of a table with markup in its name, its check and one
  // event with its outbox row: four lines of archive.
  void TinySale() {
    Shift("sh-a", "2026-03-01");
    Row("orders", {{"id", "a"}, {"edge_order_id", "a"}, {"restaurant_id", "r1"}, {"device_id", "node"},
                   {"shift_id", "sh-a"}, {"status", "closed"}, {"table_id", "t1"}, {"table_name", "Terrace <1> & bar"},
                   {"guest_count", 2}, {"opened_at", "2026-03-01T11:00:00Z"}, {"closed_at", "2026-03-01T12:00:00Z"},
                   {"created_at", "2026-03-01T12:00:00Z"}, {"updated_at", "2026-03-01T12:00:00Z"}});
    // Columns not given here still show up in the archived line, such as currency_code "RUB" and
    // status "paid". The snapshot is stored as text, so the archive holds it as an escaped string
    // and not as a nested object.
    Row("checks", {{"id", "a-c"}, {"order_id", "a"}, {"subtotal", 1250}, {"total", 1250}, {"paid_total", 1250},
                   {"business_date_local", "2026-03-01"}, {"closed_at", "2026-03-01T12:00:00Z"},
                   {"snapshot", R"({"total":1250})"}, {"created_at", "2026-03-01T12:00:00Z"},
                   {"updated_at", "2026-03-01T12:00:00Z"}});
    // The message is already "sent", so it does not count among the blocking outbox messages and
    // the expected manifest can say "blocked": false. The ids derived from "a-o" are ev-a-o for
    // the event and ob-a-o for its outbox row.
    Event("a-o", "Order", "a", "edge_to_cloud", "sent", "2026-03-01T12:00:00Z");
  }

  // Fixed migration bookkeeping, so a manifest can be compared byte for byte.
  void FixedSource() {
    // Replaces the rows the real migrations left, whose times and checksums the expected text
    // could not know. Call it after the database is migrated and before the export reads it.
    Exec("DELETE FROM schema_migrations");
    Exec("INSERT INTO schema_migrations (version, checksum_sha256, status, applied_at) VALUES "
         "('001_init.sql', 'abc', 'applied', '2026-01-01T00:00:00Z')");
    // Has no WHERE, so it touches every row of the table. The module name and version are left
    // alone, which is why the expected manifest spells them out and must follow them when they
    // change.
    Exec("UPDATE db_runtime_versions SET checksum_sha256 = 'def', applied_at = '2026-01-01T00:00:00Z', "
         "updated_at = '2026-01-02T00:00:00Z', schema_version = '001_init.sql'");
  }

  // The name is joined into the statement because SQLite does not take a bound parameter there;
  // pass only fixed names. A failed read is reported and gives 0.
  int64_t Pragma(const std::string& name) {
    int64_t n = 0;
    EXPECT_TRUE(db_->QueryRow(ctx_, "PRAGMA " + name, {}).Scan(n));
    return n;
  }
};

// Runs the dry run, the plan and the export on the same cutoffs, since all three must accept the
// same dates and refuse the others with the same kind and text of error. The fixture's clock
// stands at 2026-12-15.
TEST_F(StorageServiceTest, CutoffMustBeACalendarDateNotAfterToday) {
  Service service = NewService();
  constexpr std::string_view kFormat = "cutoff_business_date_local must use YYYY-MM-DD";
  constexpr std::string_view kFuture = "cutoff_business_date_local must not be in the future";
  struct Case {
    std::string cutoff;
    std::string_view error;  // empty: accepted
  };
  // Covers the edges: today and the day after it, blanks around a date, a month without its zero,
  // days and months that do not exist, the leap day 2024-02-29, a blank cutoff, and full-width
  // digits, which look like digits but are other characters.
  const Case cases[] = {
      {"2026-12-15", ""},          {" 2026-12-14\t", ""},       {"2026-12-16", kFuture},   {"2027-01-01", kFuture},
      {"2024-1-31", kFormat},      {"31.01.2024", kFormat},     {"2024-02-30", kFormat},   {"2024-13-01", kFormat},
      {"", kFormat},               {"2024-02-29", ""},          {"２０２４-01-01", kFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutoff);
    auto dry = service.DryRunRetention(ctx_, RetentionDryRunCommand{Seed(), c.cutoff});
    auto plan = service.BuildArchiveExportPlan(ctx_, ArchiveExportPlanCommand{Seed(), c.cutoff, ""});
    auto exported = service.ExportArchive(ctx_, Export(c.cutoff));
    if (c.error.empty()) {
      ASSERT_TRUE(dry) << dry.error().Text();
      ASSERT_TRUE(plan) << plan.error().Text();
      ASSERT_TRUE(exported) << exported.error().Text();
      const std::string trimmed(::platform::text::TrimSpace(c.cutoff));
      EXPECT_EQ(dry->cutoff_business_date_local, trimmed);
      // Reads the nested manifest, which the service does not overwrite, so this shows that the
      // repository itself was handed the trimmed cutoff.
      EXPECT_EQ(plan->manifest.cutoff_business_date_local, trimmed);
      EXPECT_EQ(exported->cutoff_business_date_local, trimmed);
      continue;
    }
    // An accepted call contributes a null pointer, so one loop checks the three errors and also
    // catches an operation that let the date through.
    for (const ::platform::Error* err : {dry ? nullptr : &dry.error(), plan ? nullptr : &plan.error(),
                                         exported ? nullptr : &exported.error()}) {
      ASSERT_NE(err, nullptr) << "accepted";
      EXPECT_TRUE(err->Is(domain::ErrInvalidOperation));
      EXPECT_EQ(err->Text(), "invalid domain operation: " + std::string(c.error));
    }
  }
  // Three of the cases are accepted (2026-12-15, 2026-12-14 and 2024-02-29) and export to arch-1
  // to arch-3, so a fourth directory could only come from a refused cutoff.
  EXPECT_FALSE(fs::exists(archives_ + "/arch-4")) << "a refused export writes nothing";
}

TEST_F(StorageServiceTest, DryRunAndPlanAreAlwaysBlocked) {
  Week();
  Service service = NewService();
  auto dry = service.DryRunRetention(ctx_, RetentionDryRunCommand{Seed(), "2026-03-02"});
  ASSERT_TRUE(dry) << dry.error().Text();
  EXPECT_TRUE(dry->blocked);
  EXPECT_EQ(dry->mode, "dry_run_only");
  EXPECT_EQ(dry->result_mode, "dry_run_only");
  EXPECT_FALSE(dry->destructive_apply_supported);
  EXPECT_TRUE(dry->financial_ledger_protected);
  // The order is part of the check: the repository's findings come first and the reason the
  // service adds stands last.
  EXPECT_EQ(dry->block_reasons,
            (std::vector<std::string>{"active_orders", "open_shifts", "dry_run_only_no_archive_policy"}));
  EXPECT_EQ(dry->generated_at, clock_.Now());
  EXPECT_EQ(dry->eligible.closed_orders, 2);

  // A blank mode and a padded one must both end as manifest_only.
  for (std::string mode : {"", " manifest_only "}) {
    auto plan = service.BuildArchiveExportPlan(ctx_, ArchiveExportPlanCommand{Seed(), "2026-03-02", mode});
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(plan->mode, "manifest_only");
    EXPECT_EQ(plan->result_mode, "plan_only");
    EXPECT_TRUE(plan->blocked);
    // The service adds no reason to a plan, so this one comes from the repository.
    EXPECT_EQ(plan->block_reasons->front(), "dry_run_only_no_archive_policy");
    EXPECT_EQ(plan->manifest.format_version, "storage-archive-manifest-v1");
  }
  // "plan_only" is what a plan reports as its result mode, but it is not accepted as a requested
  // mode.
  auto refused = service.BuildArchiveExportPlan(ctx_, ArchiveExportPlanCommand{Seed(), "2026-03-02", "plan_only"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "invalid domain operation: storage archive export-plan supports manifest_only mode only");

  // With nothing open and nothing unsent only the fixed reason is left.
  Exec("UPDATE orders SET status = 'cancelled' WHERE status = 'open'");
  Exec("UPDATE shifts SET status = 'closed'");
  // The same service is asked again: it keeps no earlier answer, so the changed rows show at once.
  // Comparing the whole list also fails if the fixed reason were listed twice.
  dry = service.DryRunRetention(ctx_, RetentionDryRunCommand{Seed(), "2026-03-02"});
  ASSERT_TRUE(dry);
  EXPECT_EQ(dry->block_reasons, std::vector<std::string>{"dry_run_only_no_archive_policy"});
}

// Checks what the service lays over the repository's answer: the clock's time and the retention
// block.
TEST_F(StorageServiceTest, StatusAddsTheTimeAndWhatTheLifecycleSupports) {
  Week();
  auto status = NewService().GetStatus(ctx_, StorageStatusCommand{Seed()});
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->generated_at, clock_.Now());
  EXPECT_EQ(status->retention.mode, "archive_apply_supported");
  EXPECT_TRUE(status->retention.destructive_apply_supported);
  EXPECT_TRUE(status->retention.immutable_snapshots_protected);
  // Status counts closed orders without a cutoff, hence 3, where the dry run at 2026-03-02 finds 2
  // eligible in the same week.
  EXPECT_EQ(status->tables.closed_orders, 3);
}

TEST_F(StorageServiceTest, OperationsNeedAnOperatorSession) {
  Service service = NewService();
  // This caller names its device but carries no operator session, which is what the gate must
  // refuse.
  shared::CommandMeta terminal;
  terminal.node_device_id = "node";
  auto status = service.GetStatus(ctx_, StorageStatusCommand{terminal});
  ASSERT_FALSE(status);
  auto exported = service.ExportArchive(ctx_, ArchiveExportCommand{terminal, "2026-03-02", ""});
  ASSERT_FALSE(exported);
  // Equal texts show that reading and exporting fail at the same gate.
  EXPECT_EQ(exported.error().Text(), status.error().Text());
  // Not even the archive directory was made, so the gate stands before the first step on the disk.
  EXPECT_FALSE(fs::exists(archives_));
}

// Pins the whole format of both files, since a reader depends on the names, the order of keys, the
// escaping and the line ends. A deliberate change of the format has to change the literals here
// too.
TEST_F(StorageServiceTest, ExportWritesTheArchiveAndItsManifestByteForByte) {
  TinySale();
  FixedSource();
  // The cutoff and the reason are padded on purpose; the manifest below must show "2026-03-02" and
  // "month end".
  auto manifest = NewService().ExportArchive(ctx_, Export(" 2026-03-02 ", "  month end  "));
  ASSERT_TRUE(manifest) << manifest.error().Text();

  const std::string dir = archives_ + "/arch-1";
  EXPECT_EQ(Mode(dir), 0750u);
  EXPECT_EQ(Mode(archives_), 0750u) << "missing parents too";
  EXPECT_EQ(Mode(dir + "/archive.jsonl"), 0640u);
  EXPECT_EQ(Mode(dir + "/manifest.json"), 0640u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory iterator has no set order, so the names are sorted before the comparison. The
  // exact list also shows that no temporary or extra file stays behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"archive.jsonl", "manifest.json"}));

  const std::string data = ReadFile(dir + "/archive.jsonl");
  EXPECT_EQ(data,
            R"({"table":"orders","row":{"cancelled_at":null,"closed_at":"2026-03-01T12:00:00Z","created_at":"2026-03-01T12:00:00Z","device_id":"node","edge_order_id":"a","guest_count":2,"id":"a","opened_at":"2026-03-01T11:00:00Z","restaurant_id":"r1","reversal_operation_id":null,"reversed_from_order_id":null,"shift_id":"sh-a","status":"closed","table_id":"t1","table_name":"Terrace \u003c1\u003e \u0026 bar","updated_at":"2026-03-01T12:00:00Z"}})"
            "\n"
            R"({"table":"checks","row":{"business_date_local":"2026-03-01","cash_session_id":"","cash_shift_sequence":0,"closed_at":"2026-03-01T12:00:00Z","created_at":"2026-03-01T12:00:00Z","currency_code":"RUB","discount_total":0,"id":"a-c","order_id":"a","paid_total":1250,"print_confirmed_at":null,"remaining_total":0,"snapshot":"{\"total\":1250}","status":"paid","subtotal":1250,"surcharge_total":0,"tax_total":0,"total":1250,"updated_at":"2026-03-01T12:00:00Z"}})"
            "\n"
            R"({"table":"local_event_log_summary","row":{"actor_employee_id":null,"aggregate_id":"a","aggregate_type":"Order","client_device_id":null,"command_id":"cmd-a-o","created_at":"2026-03-01T12:00:00Z","device_id":"node","envelope_version":"1","event_id":"ev-a-o","event_type":"OrderChanged","id":"ev-a-o","node_device_id":"node","occurred_at":"2026-03-01T12:00:00Z","payload_policy":"summary_without_payload","payload_size_bytes":14,"restaurant_id":null,"session_id":null,"shift_id":null}})"
            "\n"
            R"({"table":"pos_sync_outbox_summary","row":{"actor_employee_id":null,"aggregate_id":"a","aggregate_type":"Order","attempts":0,"client_device_id":null,"command_id":"cmd-a-o","command_type":"Order","created_at":"2026-03-01T12:00:00Z","device_id":"node","id":"ob-a-o","last_error":null,"locked_at":null,"locked_by":null,"next_retry_at":null,"node_device_id":"node","origin":"edge_device","payload_policy":"summary_without_payload","payload_size_bytes":2,"restaurant_id":null,"sent_at":null,"sequence_no":1,"session_id":null,"status":"sent","sync_direction":"edge_to_cloud","updated_at":"2026-03-01T12:00:00Z"}})"
            "\n");
  // The hash covers the whole data file, the last newline included.
  EXPECT_EQ(manifest->sha256, Sha256Hex(data));

  // Read after the export, yet expected to equal what the export saw: this works only because an
  // export does not write to the database. The manifest's byte sizes are these counts times the
  // page size.
  const int64_t pages = Pragma("page_count"), page_size = Pragma("page_size"), free_pages = Pragma("freelist_count");
  std::string tables;
  // The sixteen tables archived as full rows, listed in the manifest even when they hold none.
  // Together with the two summaries below they make the eighteen entries that the empty export
  // also expects.
  for (auto [name, rows] : std::vector<std::pair<std::string, int>>{
           {"orders", 1}, {"order_lines", 0}, {"order_line_modifiers", 0}, {"order_line_discounts", 0},
           {"order_surcharges", 0}, {"prechecks", 0}, {"precheck_lines", 0}, {"precheck_line_modifiers", 0},
           {"precheck_discounts", 0}, {"precheck_surcharges", 0}, {"precheck_taxes", 0}, {"payments", 0},
           {"payment_attempts", 0}, {"checks", 1}, {"financial_operations", 0}, {"financial_operation_items", 0}}) {
    tables += fmt::format(
        "    {{\n      \"name\": \"{}\",\n      \"rows\": {},\n      \"payload_included\": true,\n"
        "      \"content\": \"rows\"\n    }},\n",
        name, rows);
  }
  for (std::string name : {"local_event_log_summary", "pos_sync_outbox_summary"}) {
    // The last entry must have no comma after it, so only the event log summary, which is followed
    // by another entry, gets one. Doubled braces are how fmt writes a single one.
    tables += fmt::format(
        "    {{\n      \"name\": \"{}\",\n      \"rows\": 1,\n      \"payload_included\": false,\n"
        "      \"content\": \"summary_without_payload\"\n    }}{}\n",
        name, name == "local_event_log_summary" ? "," : "");
  }
  // The numbered fields are filled from the arguments after the literal; {0}, the archive's
  // directory, is used twice. The four archived rows are the order, its check, the event summary
  // and the outbox summary. The time ends in ".5Z", so trailing zeros of the fraction are dropped.
  const std::string expected = fmt::format(R"({{
  "version": "pos_storage_archive_export_v1",
  "mode": "export_only",
  "result_mode": "export_only",
  "destructive_apply_supported": true,
  "runtime_rows_deleted": false,
  "generated_at": "2026-12-15T10:00:00.5Z",
  "archive_id": "arch-1",
  "cutoff_business_date_local": "2026-03-02",
  "reason": "month end",
  "archive_path": "{0}/archive.jsonl",
  "manifest_path": "{0}/manifest.json",
  "sha256": "{1}",
  "counts": {{
    "closed_orders": 1,
    "order_lines": 0,
    "order_line_modifiers": 0,
    "kitchen_tickets": 0,
    "kitchen_ticket_events": 0,
    "order_line_discounts": 0,
    "order_surcharges": 0,
    "prechecks": 0,
    "precheck_lines": 0,
    "precheck_line_modifiers": 0,
    "precheck_discounts": 0,
    "precheck_surcharges": 0,
    "precheck_taxes": 0,
    "payments": 0,
    "payment_attempts": 0,
    "checks": 1,
    "financial_operations": 0,
    "financial_operation_items": 0,
    "local_event_references": 1,
    "outbox_message_references": 1,
    "blocking_outbox_messages": 0,
    "archived_rows": 4
  }},
  "business_date_range": {{
    "oldest": "2026-03-01",
    "newest": "2026-03-01"
  }},
  "tables": [
{2}  ],
  "source": {{
    "sqlite": {{
      "page_count": {3},
      "page_size_bytes": {4},
      "freelist_count": {5},
      "estimated_size_bytes": {6},
      "freelist_bytes": {7},
      "journal_mode": "wal"
    }},
    "runtime_versions": [
      {{
        "applied_at": "2026-01-01T00:00:00Z",
        "checksum_sha256": "def",
        "module_name": "tarvos",
        "module_version": "0.1.26",
        "schema_version": "001_init.sql",
        "status": "applied",
        "updated_at": "2026-01-02T00:00:00Z"
      }}
    ],
    "schema_migrations": [
      {{
        "applied_at": "2026-01-01T00:00:00Z",
        "checksum_sha256": "abc",
        "status": "applied",
        "version": "001_init.sql"
      }}
    ]
  }},
  "blocked": false,
  "block_reasons": [],
  "financial_ledger_protected": true,
  "immutable_snapshots_protected": true,
  "export_created": true
}}
)",
                                           dir, Sha256Hex(data), tables, pages, page_size, free_pages,
                                           pages * page_size, free_pages * page_size);
  // Compared as raw text and not as parsed JSON, so indentation, key order and the final newline
  // count as well.
  EXPECT_EQ(ReadFile(dir + "/manifest.json"), expected);
  EXPECT_EQ(manifest->manifest_path, dir + "/manifest.json");
}

// With the cutoff on 2026-03-01 nothing in the week is early enough to archive, and the export
// must still succeed with both files in place.
TEST_F(StorageServiceTest, AnEmptyExportHasAnEmptyFileAndEveryTableAtZero) {
  Week();
  auto manifest = NewService().ExportArchive(ctx_, Export("2026-03-01"));
  ASSERT_TRUE(manifest) << manifest.error().Text();
  EXPECT_EQ(ReadFile(manifest->archive_path), "");
  // A literal digest of zero bytes, so this check does not lean on the test's own hash helper.
  EXPECT_EQ(manifest->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto json = wire::Parse(ReadFile(manifest->manifest_path));
  ASSERT_TRUE(json) << json.error().Text();
  ASSERT_EQ((*json)["tables"].size(), 18u);
  for (const auto& table : (*json)["tables"]) EXPECT_EQ(table["rows"], 0) << table.dump();
  // With no dates to report the range is an empty object; it does not carry null or blank bounds.
  EXPECT_EQ((*json)["business_date_range"], wire::Json::object());
  EXPECT_EQ((*json)["counts"]["archived_rows"], 0);
  // An export without a reason leaves the key out altogether.
  EXPECT_FALSE(json->contains("reason"));
  // The open order's shift is dated on the cutoff day, not before it.
  EXPECT_EQ((*json)["blocked"], false);
  // No reasons is written as an empty array, so a reader finds the key with a list in either case.
  EXPECT_EQ((*json)["block_reasons"], wire::Json::array());
}

// An export deletes nothing, so a second one finds the same rows and must write them in the same
// order, down to equal hashes, under an archive id of its own.
TEST_F(StorageServiceTest, TwoExportsOfTheSameDayGiveTwoArchivesWithTheSameData) {
  Week();
  Service service = NewService();
  auto first = service.ExportArchive(ctx_, Export("2026-03-02"));
  auto second = service.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_NE(first->archive_id, second->archive_id);
  EXPECT_EQ(ReadFile(first->archive_path), ReadFile(second->archive_path));
  EXPECT_EQ(first->sha256, second->sha256);
  EXPECT_EQ(first->counts.archived_rows, 34);
}

// A kill between the data file and its manifest leaves a directory holding a
// partial data file alone; the next export takes it away, and nothing else.
TEST_F(StorageServiceTest, TheNextExportRemovesTheDataFileAKilledExportLeft) {
  // Sets up three neighbours for the next export: a complete archive, a directory with a lone data
  // file, and a directory where a file of that name lies beside something else. Only the second
  // may go.
  TinySale();
  Service service = NewService();
  auto kept = service.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_TRUE(kept) << kept.error().Text();
  const std::string killed = archives_ + "/killed", foreign = archives_ + "/notes";
  fs::create_directories(killed);
  fs::create_directories(foreign);
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete on the disk before the export looks at it.
  std::ofstream(killed + "/archive.jsonl") << R"({"table":"orders","row":{"id":"a")";  // cut mid-line
  std::ofstream(foreign + "/archive.jsonl") << "kept by hand\n";
  std::ofstream(foreign + "/readme.txt") << "not an archive\n";

  auto next = service.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_FALSE(fs::exists(killed));
  // The readme beside the data file is what saves this directory: it does not hold a data file
  // alone, so it cannot be taken for a killed export's remains.
  EXPECT_TRUE(fs::exists(foreign + "/archive.jsonl"));
  EXPECT_TRUE(fs::exists(kept->archive_path));
  EXPECT_TRUE(fs::exists(kept->manifest_path));
  EXPECT_TRUE(fs::exists(next->manifest_path));
}

// An id met again never overwrites what is there.
TEST_F(StorageServiceTest, AnExistingArchiveIsNeverOverwritten) {
  ClosedSale("a", "2026-03-01", 100);
  // Hands out the id that the fixture's generator gave to the first export, which forces both
  // exports into one directory.
  struct SameID final : ::platform::idgen::Generator {
    std::string NewID() const override { return "arch-1"; }
  } same;
  Service first = NewService();
  auto written = first.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_TRUE(written) << written.error().Text();
  const std::string data = ReadFile(written->archive_path), manifest = ReadFile(written->manifest_path);

  // A second sale makes the data of the next export differ, so an overwrite would show in the
  // comparison of the bytes.
  ClosedSale("b", "2026-03-01", 200);
  Service again(StoragePorts{*lifecycle_, *staff_}, same, clock_, archives_);
  auto refused = again.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_FALSE(refused);
  // The kind of the error must survive the added prefix, so a caller can still tell a taken id
  // from a failing disk.
  EXPECT_TRUE(refused.error().Is(domain::ErrDuplicateResource)) << refused.error().Text();
  EXPECT_NE(refused.error().Text().find("storage archive write: "), std::string::npos) << refused.error().Text();
  EXPECT_EQ(ReadFile(written->archive_path), data);
  EXPECT_EQ(ReadFile(written->manifest_path), manifest);

  // With the data file gone, the manifest still is not replaced.
  fs::remove(written->archive_path);
  // The directory now holds only a manifest, so the data file can be created again and the
  // collision comes one stage later, as the changed prefix shows.
  refused = again.ExportArchive(ctx_, Export("2026-03-02"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("storage archive manifest write: "), std::string::npos)
      << refused.error().Text();
  EXPECT_EQ(ReadFile(written->manifest_path), manifest);
}

// A write, flush or close that fails is the export's failure, and no manifest
// is left claiming an archive that is not whole on the disk.
TEST_F(StorageServiceTest, AFailureOnTheWayToTheDiskFailsTheExport) {
  Week();
  struct Case {
    std::string step;
    std::string error;
  };
  // Each prefix names the stage that must report the failure, so an error caught too late or
  // passed on without its context fails the case. The mkdir and directory sync messages go on with
  // a path, so only their beginnings are compared.
  const Case cases[] = {
      {"mkdir", "storage archive export mkdir: mkdir "},
      {"archive.jsonl:write", "storage archive write: write archive.jsonl: no space left on device"},
      {"archive.jsonl:sync", "storage archive write: sync archive.jsonl: input/output error"},
      {"archive.jsonl:close", "storage archive close: close archive.jsonl: stale file handle"},
      {"syncdir", "storage archive write: sync "},
      {"manifest.json:write", "storage archive manifest write: write manifest.json: no space left on device"},
      {"manifest.json:sync", "storage archive manifest write: sync manifest.json: input/output error"},
      {"manifest.json:close", "storage archive manifest close: close manifest.json: stale file handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A new object for each case starts the count of directory syncs at zero. It is declared
    // before the service that refers to it and so outlives it.
    FaultyFiles faulty(c.step);
    auto exported = NewService(faulty).ExportArchive(ctx_, Export("2026-03-02"));
    ASSERT_FALSE(exported) << "reported as written";
    EXPECT_TRUE(exported.error().Text().starts_with(c.error)) << exported.error().Text();
  }
  // Eight attempts, eight ids; none left a manifest, nor a partial data
  // file holding on to the last free space, nor its empty directory.
  for (int i = 1; i <= 8; ++i) {
    // The three checks go from the inside out: no manifest, no data file, no directory. The file
    // checks name what was left when the last one fails.
    EXPECT_FALSE(fs::exists(archives_ + "/arch-" + std::to_string(i) + "/manifest.json")) << i;
    EXPECT_FALSE(fs::exists(archives_ + "/arch-" + std::to_string(i) + "/archive.jsonl")) << i;
    EXPECT_FALSE(fs::exists(archives_ + "/arch-" + std::to_string(i))) << i;
  }
}

// However the directory is spelled, an export's archive reads back by its id.
TEST_F(StorageServiceTest, AnArchiveDirectorySpelledWithDotsOrDoubleSlashesReadsBackByItsID) {
  TinySale();
  std::error_code ec;
  // A relative spelling needs a path seen from the directory the test runs in, which differs from
  // one run to the next, so it is worked out here.
  const std::string relative = fs::relative(dir_.Join("rel"), fs::current_path(), ec).string();
  ASSERT_FALSE(ec) << ec.message();
  // The spelling "x/../dotted//" goes through x, so the file system can follow it only when x
  // exists.
  fs::create_directories(dir_.Join("x"));
  const std::string spellings[] = {"./" + relative, dir_.Join("x/../dotted//"), dir_.Join("slashes") + "//"};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    Service service(StoragePorts{*lifecycle_, *staff_}, ids_, clock_, spelling);
    auto written = service.ExportArchive(ctx_, Export("2026-03-02"));
    ASSERT_TRUE(written) << written.error().Text();
    // Normalising an already normal path changes nothing, so equality shows that the export wrote
    // the folded form into its manifest whatever the spelling.
    EXPECT_EQ(written->archive_path, fs::path(written->archive_path).lexically_normal().string());
    // Both paths are blank, so the files are found through the archive id alone.
    auto verified = service.VerifyArchive(ctx_, ArchiveVerifyCommand{Seed(), written->archive_id, "", ""});
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->valid) << (verified->errors.empty() ? "" : verified->errors.front());
    // The path given another way names the same file.
    auto given = service.VerifyArchive(
        ctx_, ArchiveVerifyCommand{Seed(), written->archive_id, "", spelling + "/" + written->archive_id + "/archive.jsonl"});
    // Past the gate a verification does not fail, so this says nothing about the files; defects
    // show in the next check, which prints the first of them.
    ASSERT_TRUE(given);
    EXPECT_TRUE(given->valid) << (given->errors.empty() ? "" : given->errors.front());
  }
}

TEST_F(StorageServiceTest, AnArchiveDirectoryThatCannotBeWrittenLeavesNoPartialArchive) {
  Week();
  fs::create_directories(archives_);
  // Without the write right an ordinary user can list and enter the directory but not create an
  // entry in it.
  fs::permissions(archives_, fs::perms::owner_read | fs::perms::owner_exec);
  FaultyFiles read_only("mkdir");
  // As root the directory's rights do not stop a write; the seam stands in
  // for a read-only disk then.
  files::FileSystem& files = ::geteuid() == 0 ? static_cast<files::FileSystem&>(read_only) : files::LinuxFileSystem();
  auto exported = NewService(files).ExportArchive(ctx_, Export("2026-03-02"));
  // The rights come back before the first assertion, since a failing ASSERT leaves the test at
  // once and would leave a directory that cannot be emptied.
  fs::permissions(archives_, fs::perms::owner_all);
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().Text().starts_with("storage archive export mkdir: mkdir " + archives_ + "/arch-1"))
      << exported.error().Text();
  // The archive directory existed before the export, so it stays, and nothing may have been added
  // to it.
  EXPECT_TRUE(fs::is_empty(archives_));
}

TEST_F(StorageServiceTest, ABlankArchiveDirectoryMeansTheTemporaryDirectory) {
  // Only spaces, which count as blank after trimming. The service is merely constructed, so no
  // directory is created in the temporary one.
  Service service(StoragePorts{*lifecycle_, *staff_}, ids_, clock_, "   ");
  EXPECT_EQ(service.archive_dir(), (fs::temp_directory_path() / "zr-pos-storage-archives").string());
  // A setting that is not blank comes back unchanged.
  EXPECT_EQ(NewService().archive_dir(), archives_);
}

}  // namespace
}  // namespace tarvos::pos::app::storage
