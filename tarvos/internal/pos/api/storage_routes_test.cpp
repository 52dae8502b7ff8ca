// The storage console over HTTP on the example café after two counter sales:
// status, dry run and plan by cutoff, the export read back line by line, and
// the refusals a console shows.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// Each test starts on the morning of 2026-12-16 with two paid sales of 250 from the day before,
// and with the shift and till still open. Tests then call the routes over HTTP and compare the
// JSON answers with the database, the log and the files on disk.
class StorageRoutesTest : public testing::CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on with a half-built café.
    if (HasFatalFailure()) return;
    // The day of the sales: 2026-12-15, the fixture's clock.
    RouteToCounter(false);
    OpenShift();
    OpenTill(0);
    for (int sale = 0; sale < 2; ++sale) {
      // The new order's id leads the line and the payment to the same order. Each round sells one
      // espresso for 250, so the day ends with two closed orders and 500 in total.
      std::string order_id = Created("/api/v1/orders", "{}").value("id", "");
      Created("/api/v1/orders/" + order_id + "/lines", R"({"menu_item_id":"menu-espresso","quantity":1})");
      Created("/api/v1/orders/" + order_id + "/counter-payment", R"({"method":"cash","amount":250,"currency":"EUR"})");
    }
    // The next morning, with the shift and the till still open.
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-16T07:00:00Z"));
  }

  static std::string Code(const http::Recorder& w) { return Json::parse(w.Body(), nullptr, false)["error"].value("code", ""); }

  // Opened in binary so the bytes are the ones the export hashed. A file that cannot be opened
  // gives empty text and no error, so callers must check the content.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(StorageRoutesTest, StatusCountsTheDay) {
  auto w = Call("GET", "/api/v1/storage/status");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  Json status = Body(w);
  EXPECT_EQ(status["generated_at"], "2026-12-16T07:00:00Z");
  EXPECT_EQ(status["tables"]["closed_orders"], 2);
  EXPECT_EQ(status["tables"]["open_shifts"], 1);
  EXPECT_EQ(status["tables"]["open_cash_sessions"], 1);
  EXPECT_EQ(status["closed_order_business_date_range"], Json::parse(R"({"oldest":"2026-12-15","newest":"2026-12-15"})"));
  ASSERT_EQ(status["closed_orders_by_business_date"].size(), 1u);
  EXPECT_EQ(status["closed_orders_by_business_date"][0]["orders"], 2);
  // Two sales of 250 each make 500.
  EXPECT_EQ(status["closed_orders_by_business_date"][0]["total_amount"], 500);
  // The sales left messages in the outbox that are not sent yet. Only their presence is checked,
  // so the test does not depend on how many events a sale produces.
  EXPECT_GT(status["blocking_outbox_messages"].get<int64_t>(), 0) << "nothing reached the cloud yet";
  EXPECT_EQ(status["retention"]["mode"], "archive_apply_supported");
  EXPECT_EQ(status["sqlite"]["journal_mode"], "wal");
}

TEST_F(StorageRoutesTest, DryRunAndPlanByCutoff) {
  // These three hold for both cutoffs, because the shift, the till and the outbox are in the same
  // state whichever date is asked for.
  const std::vector<std::string> reasons{"open_shifts", "open_cash_sessions", "pending_edge_to_cloud_outbox"};
  struct Case {
    std::string cutoff;
    int closed_orders;
  };
  // The cutoff day itself is excluded: 2026-12-15 finds none of that day's sales, while 2026-12-16
  // finds both. The spaces around the second date show that the service trims it.
  for (const Case& c : {Case{"2026-12-15", 0}, Case{" 2026-12-16 ", 2}}) {
    SCOPED_TRACE(c.cutoff);
    auto dry = Call("POST", "/api/v1/storage/retention/dry-run",
                    R"({"cutoff_business_date_local":")" + c.cutoff + R"("})");
    ASSERT_EQ(dry.Code(), 200) << dry.Body();
    Json result = Body(dry);
    EXPECT_EQ(result["eligible"]["closed_orders"], c.closed_orders);
    // Each order was paid with one payment, so the two counts agree.
    EXPECT_EQ(result["eligible"]["payments"], c.closed_orders);
    EXPECT_EQ(result["blocked"], true);
    std::vector<std::string> expected = reasons;
    // The arrays are compared whole, so the order of the reasons matters. The dry run puts its
    // policy reason last, and the export plan below puts the same one first.
    expected.emplace_back("dry_run_only_no_archive_policy");
    EXPECT_EQ(result["block_reasons"], Json(expected));

    auto plan = Call("POST", "/api/v1/storage/archive/export-plan",
                     R"({"cutoff_business_date_local":")" + c.cutoff + R"(","mode":"manifest_only"})");
    ASSERT_EQ(plan.Code(), 200) << plan.Body();
    Json planned = Body(plan);
    EXPECT_EQ(planned["result_mode"], "plan_only");
    EXPECT_EQ(planned["manifest"]["restaurant_id"], "rest-demo");
    EXPECT_EQ(planned["manifest"]["tables"][0]["rows"], c.closed_orders);
    // Starts again from the shared reasons, since the dry run's list already has the policy reason
    // at its end.
    expected = reasons;
    expected.insert(expected.begin(), "dry_run_only_no_archive_policy");
    EXPECT_EQ(planned["block_reasons"], Json(expected));
    EXPECT_EQ(planned["protected"]["outbox_protected"], true);
  }
}

TEST_F(StorageRoutesTest, ExportAnswers201WithTheManifestOfTheFilesOnDisk) {
  auto w = Call("POST", "/api/v1/storage/archive/export",
                R"({"cutoff_business_date_local":"2026-12-16","reason":"end of year"})");
  ASSERT_EQ(w.Code(), 201) << w.Body();
  Json manifest = Body(w);
  // The answer must equal the manifest file it points to, so a client can rely on either of them.
  EXPECT_EQ(Json::parse(ReadFile(manifest.value("manifest_path", ""))), manifest);
  // The slash after the directory matters: without it a sibling such as archives-old would pass
  // the prefix check too.
  EXPECT_TRUE(manifest.value("archive_path", "").starts_with(dir_.Join("archives") + "/"));
  EXPECT_EQ(manifest["reason"], "end of year");
  // A blocked manifest does not stop the export, which has already answered 201. The reasons tell
  // what stands in the way of deleting the rows later.
  EXPECT_EQ(manifest["blocked"], true);
  EXPECT_EQ(manifest["block_reasons"], Json::parse(R"(["pending_edge_to_cloud_outbox","open_operational_boundary"])"));

  const std::string data = ReadFile(manifest.value("archive_path", ""));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  // Two digits with a leading zero for each byte: 10 gives 0a. Without the padding, small bytes
  // would shorten the text and it would not match the manifest.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(manifest["sha256"], hex);

  // The order in which the table blocks must appear in the data file. A table without rows may be
  // missing, as the loop below only checks that the position never goes back.
  const std::vector<std::string> order{"orders", "order_lines", "order_line_modifiers", "kitchen_tickets",
                                       "kitchen_ticket_events", "order_line_discounts", "order_surcharges",
                                       "prechecks", "precheck_lines", "precheck_line_modifiers",
                                       "precheck_discounts", "precheck_surcharges", "precheck_taxes", "payments",
                                       "payment_attempts", "checks", "financial_operations",
                                       "financial_operation_items", "local_event_log_summary",
                                       "pos_sync_outbox_summary"};
  std::istringstream lines(data);
  std::string line;
  size_t position = 0, count = 0;
  std::map<std::string, int64_t> per_table;
  while (std::getline(lines, line)) {
    ++count;
    // Json is the ordered variant, so the keys keep the order of the line. The checks for table
    // coming first and for sorted row keys depend on that, because the default nlohmann type would
    // sort the keys itself.
    Json row = Json::parse(line, nullptr, false);
    ASSERT_TRUE(row.is_object()) << line;
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row.begin().key(), "table");
    const std::string table = row.value("table", "");
    auto at = std::find(order.begin(), order.end(), table);
    // Fatal on purpose: an unknown table has no position, and the arithmetic below would use the
    // end of the list.
    ASSERT_NE(at, order.end()) << table;
    // Rows of one table must stand together. After order_lines at position 1, another orders row
    // at position 0 would fail here.
    EXPECT_GE(static_cast<size_t>(at - order.begin()), position) << "blocks in order";
    position = static_cast<size_t>(at - order.begin());
    ++per_table[table];
    std::vector<std::string> keys;
    for (const auto& [key, value] : row["row"].items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << line;
    // The archived rows must not carry the raw payload column, and this holds for the event log
    // and outbox summaries as well.
    EXPECT_FALSE(row["row"].contains("payload_json")) << line;
  }
  // The loop cannot see this, because getline reads a last line the same way with or without its
  // newline.
  EXPECT_TRUE(data.ends_with("\n"));
  // One line is one row, so the number of lines read must be the manifest's total across its
  // tables.
  EXPECT_EQ(manifest["counts"]["archived_rows"], count);
  EXPECT_EQ(per_table["orders"], 2);
  EXPECT_EQ(per_table["checks"], 2);
  EXPECT_EQ(per_table["payments"], 2);
  EXPECT_GT(per_table["local_event_log_summary"], 0);
  for (const auto& table : manifest["tables"]) {
    // A table listed with no rows still compares correctly: indexing the map with a name that was
    // not seen adds it with a count of 0.
    EXPECT_EQ(table["rows"], per_table[table.value("name", "")]) << table.dump();
  }
  EXPECT_EQ(LogLines("archive export completed").size(), 1u);

  auto verified = Call("POST", "/api/v1/storage/archive/verify",
                       R"({"archive_id":")" + manifest.value("archive_id", "") + R"("})");
  ASSERT_EQ(verified.Code(), 200) << verified.Body();
  EXPECT_EQ(Body(verified)["valid"], true) << verified.Body();
  EXPECT_FALSE(Body(verified).contains("errors"));
  auto outside = Call("POST", "/api/v1/storage/archive/verify", R"({"manifest_path":"/etc/passwd"})");
  ASSERT_EQ(outside.Code(), 200) << outside.Body();
  // A manifest path outside the archive directory is reported in the body with status 200, under
  // two reasons: one for the manifest and one for the data file.
  EXPECT_EQ(Body(outside)["errors"],
            Json::parse(R"(["archive_manifest_outside_archive_dir","archive_path_outside_archive_dir"])"));
}

TEST_F(StorageRoutesTest, ReadPlanAndLookupReadTheArchiveBack) {
  auto exported = Call("POST", "/api/v1/storage/archive/export", R"({"cutoff_business_date_local":"2026-12-16"})");
  ASSERT_EQ(exported.Code(), 201) << exported.Body();
  const std::string id = Body(exported).value("archive_id", "");

  auto plan = Call("POST", "/api/v1/storage/archive/read-plan", R"({"archive_id":")" + id + R"(","limit":500})");
  ASSERT_EQ(plan.Code(), 200) << plan.Body();
  Json page = Body(plan);
  EXPECT_EQ(page["blocked"], false) << plan.Body();
  // The request asked for 500, so this shows that the page size is capped at 100 and not refused.
  EXPECT_EQ(page["limit"], 100);
  EXPECT_EQ(page["returned"], 2);
  ASSERT_EQ(page["archived_closed_orders"].size(), 2u);
  const Json first = page["archived_closed_orders"][0];
  EXPECT_EQ(first["total"], 250);
  EXPECT_EQ(first["related_counts"]["payments"], 1);
  EXPECT_EQ(first["related_counts"]["order_lines"], 1);

  // Looks up by order id and then compares the check and precheck ids with the page, so both ways
  // of reading must agree on the same sale.
  auto looked = Call("POST", "/api/v1/storage/archive/lookup",
                     R"({"archive_id":")" + id + R"(","order_id":")" + first.value("order_id", "") + R"("})");
  ASSERT_EQ(looked.Code(), 200) << looked.Body();
  Json preview = Body(looked);
  EXPECT_EQ(preview["lookup"]["found"], true);
  EXPECT_EQ(preview["lookup"]["check_id"], first["check_id"]);
  // The snapshot comes back as nested JSON and not as a string that the console would have to
  // parse again.
  EXPECT_TRUE(preview["check"]["snapshot"].is_object());
  EXPECT_EQ(preview["precheck"]["id"], first["precheck_id"]);

  struct Case {
    std::string path, body;
    int status;
    std::string code;
  };
  // Bad paging is refused, whether by value or by type, and a lookup needs exactly one key:
  // neither check_id nor order_id fails, and so do both together.
  const Case refused[] = {
      {"/read-plan", R"({"archive_id":")" + id + R"(","offset":-1})", 400, "VALIDATION_FAILED"},
      {"/read-plan", R"({"archive_id":")" + id + R"(","limit":"ten"})", 400, "VALIDATION_FAILED"},
      {"/lookup", R"({"archive_id":")" + id + R"("})", 400, "VALIDATION_FAILED"},
      {"/lookup", R"({"archive_id":")" + id + R"(","check_id":"x","order_id":"y"})", 400, "VALIDATION_FAILED"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto w = Call("POST", "/api/v1/storage/archive" + c.path, c.body);
    EXPECT_EQ(w.Code(), c.status) << w.Body();
    EXPECT_EQ(Code(w), c.code);
  }
  // The path begins with the archive directory but climbs out of it through the dot-dot step, so
  // comparing prefixes of the raw text would not be enough to refuse it.
  auto outside = Call("POST", "/api/v1/storage/archive/lookup",
                      R"({"manifest_path":")" + dir_.Join("archives") + R"(/../corvane.db","check_id":"x"})");
  ASSERT_EQ(outside.Code(), 200) << outside.Body();
  EXPECT_EQ(Body(outside)["block_reasons"],
            Json::parse(R"(["archive_manifest_outside_archive_dir","archive_path_outside_archive_dir"])"));
}

TEST_F(StorageRoutesTest, AnExportedDayIsVerifiedReadAndAppliedWithNothingElseDeleted) {
  // The evening's close, and the cloud has taken every event.
  auto id_of = [&](const std::string& sql) {
    std::string id;
    // EXPECT and not ASSERT, because the lambda returns a string and a fatal assertion would need
    // a void return. If the query fails, the test goes on with whatever id holds.
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(id));
    return id;
  };
  // Both ids are read before either close, since the queries look for rows that are still open.
  const std::string till = id_of("SELECT id FROM cash_sessions WHERE status = 'open'");
  const std::string shift = id_of("SELECT id FROM shifts WHERE status = 'open'");
  // The amount counted at closing is 500, the cash from the two sales of 250.
  auto closed = Call("POST", "/api/v1/cash-shifts/" + till + "/close",
                     R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":500,"cashier_confirmed":true})");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  auto ended = Call("POST", "/api/v1/employee-shifts/" + shift + "/close", R"({"closed_by_employee_id":"emp-mira"})");
  ASSERT_EQ(ended.Code(), 200) << ended.Body();
  // Stands in for the cloud's acknowledgement by marking the messages as sent directly in the
  // database. Together with the two closes above, it removes the reasons that blocked the export
  // in the earlier test.
  Exec("UPDATE pos_sync_outbox SET status = 'sent' WHERE sync_direction = 'edge_to_cloud'");

  auto exported = Call("POST", "/api/v1/storage/archive/export", R"({"cutoff_business_date_local":"2026-12-16"})");
  ASSERT_EQ(exported.Code(), 201) << exported.Body();
  const Json manifest = Body(exported);
  EXPECT_EQ(manifest["blocked"], false) << exported.Body();
  const std::string id = manifest.value("archive_id", "");
  const std::string by_id = R"({"archive_id":")" + id + R"("})";
  // Applying repeats the cutoff next to the archive id, while verifying and reading need the id
  // alone.
  const std::string apply = R"({"archive_id":")" + id + R"(","cutoff_business_date_local":"2026-12-16"})";

  // Today's first sale, after the export: it is not the archive's.
  OpenShift();
  OpenTill(0);
  // This id is kept for the end of the test, where it must be the one order left in the database.
  const std::string today = Created("/api/v1/orders", "{}").value("id", "");
  Created("/api/v1/orders/" + today + "/lines", R"({"menu_item_id":"menu-espresso","quantity":1})");
  Created("/api/v1/orders/" + today + "/counter-payment", R"({"method":"cash","amount":250,"currency":"EUR"})");

  auto verified = Call("POST", "/api/v1/storage/archive/verify", by_id);
  ASSERT_EQ(verified.Code(), 200) << verified.Body();
  EXPECT_EQ(Body(verified)["valid"], true) << verified.Body();
  auto page = Call("POST", "/api/v1/storage/archive/read-plan", by_id);
  ASSERT_EQ(page.Code(), 200) << page.Body();
  ASSERT_EQ(Body(page)["returned"], 2);
  const std::string check = Body(page)["archived_closed_orders"][0].value("check_id", "");
  auto looked = Call("POST", "/api/v1/storage/archive/lookup", R"({"archive_id":")" + id + R"(","check_id":")" + check + R"("})");
  ASSERT_EQ(looked.Code(), 200) << looked.Body();
  EXPECT_EQ(Body(looked)["lookup"]["found"], true);

  auto ready = Call("POST", "/api/v1/storage/archive/apply-readiness", apply);
  ASSERT_EQ(ready.Code(), 200) << ready.Body();
  // The report is ready although a new shift, till and sale were opened after the export, so
  // today's work does not block applying the older archive.
  EXPECT_EQ(Body(ready)["ready_for_destructive_apply"], true) << ready.Body();
  EXPECT_EQ(Body(ready)["human_summary"], "archive is verified and runtime scope is ready for destructive apply");

  // A path outside the archive directory is refused inside the plan.
  auto outside = Call("POST", "/api/v1/storage/archive/apply-plan",
                      R"({"cutoff_business_date_local":"2026-12-16","manifest_path":")" + dir_.Join("corvane.db") +
                          R"("})");
  ASSERT_EQ(outside.Code(), 200) << outside.Body();
  EXPECT_EQ(Body(outside)["block_reasons"],
            Json::parse(R"(["archive_manifest_outside_archive_dir","archive_path_outside_archive_dir"])"));

  // A manager without the organization's right may read the report, not apply.
  Exec("UPDATE roles SET permissions_json = json_remove(permissions_json, '$.\"organization.manage\"') "
       "WHERE id = 'role-manager'");
  // The body is the same one that succeeds further down, so the missing right alone causes this
  // 403. Readiness still answers 200 to the same role.
  auto denied = Call("POST", "/api/v1/storage/archive/apply-plan", apply);
  EXPECT_EQ(denied.Code(), 403) << denied.Body();
  EXPECT_EQ(Code(denied), "PERMISSION_DENIED");
  EXPECT_EQ(Call("POST", "/api/v1/storage/archive/apply-readiness", apply).Code(), 200);
  // The right has to be put back before the real apply, which would otherwise be refused like the
  // call above.
  Exec("UPDATE roles SET permissions_json = json_set(permissions_json, '$.\"organization.manage\"', json('true')) "
       "WHERE id = 'role-manager'");

  auto applied = Call("POST", "/api/v1/storage/archive/apply-plan", apply);
  ASSERT_EQ(applied.Code(), 200) << applied.Body();
  const Json plan = Body(applied);
  EXPECT_EQ(plan["result_mode"], "destructive_apply") << applied.Body();
  EXPECT_EQ(plan["runtime_rows_deleted"], true);
  // With nothing blocking, the field is null and not an empty array.
  EXPECT_EQ(plan["block_reasons"], nullptr);
  EXPECT_EQ(plan["eligible_counts"]["closed_orders"], 2);

  // There were three orders before the apply, two archived and one from today, so exactly one must
  // remain. The checks and payments follow the same count.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders WHERE id = '" + today + "'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checks"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 1);
  std::string integrity;
  ASSERT_TRUE(db_->QueryRow(ctx_, "PRAGMA integrity_check", {}).Scan(integrity));
  EXPECT_EQ(integrity, "ok");

  // Applying twice is harmless: the archive still counts two orders, the database no longer has
  // them, and the mismatch blocks the second run before it deletes anything.
  auto again = Call("POST", "/api/v1/storage/archive/apply-plan", apply);
  ASSERT_EQ(again.Code(), 200) << again.Body();
  EXPECT_EQ(Body(again)["result_mode"], "apply_blocked");
  EXPECT_EQ(Body(again)["block_reasons"], Json::parse(R"(["archive_counts_mismatch"])"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 1);
  auto still = Call("POST", "/api/v1/storage/archive/verify", by_id);
  EXPECT_EQ(Body(still)["valid"], true) << "the archive outlives the rows";
}

TEST_F(StorageRoutesTest, RefusalsCarryTheirCodes) {
  struct Case {
    std::string path, body;
    int status;
    std::string code, logged;
  };
  const std::string future = "cutoff_business_date_local must not be in the future";
  const std::string format = "cutoff_business_date_local must use YYYY-MM-DD";
  // The clock stands at 2026-12-16, so the 17th is in the future while the 16th is accepted as a
  // cutoff. Dates must be zero-padded and in year-month-day order, and the export plan takes only
  // the manifest_only mode.
  const Case cases[] = {
      {"/retention/dry-run", R"({"cutoff_business_date_local":"2026-12-17"})", 400, "VALIDATION_FAILED", future},
      {"/retention/dry-run", R"({"cutoff_business_date_local":"16.12.2026"})", 400, "VALIDATION_FAILED", format},
      {"/archive/export-plan", R"({"cutoff_business_date_local":"2026-12-16","mode":"plan_only"})", 400,
       "VALIDATION_FAILED", "manifest_only mode only"},
      {"/archive/export", R"({"cutoff_business_date_local":"2026-12-17"})", 400, "VALIDATION_FAILED", future},
      {"/archive/export", R"({"cutoff_business_date_local":"2026-1-5"})", 400, "VALIDATION_FAILED", format},
      {"/archive/export", R"({"cutoff_business_date_local":"2026-12-16","archive_id":"x"})", 400,
       "VALIDATION_FAILED", "archive_id"},
      {"/archive/export", "", 400, "VALIDATION_FAILED", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto w = Call("POST", "/api/v1/storage" + c.path, c.body);
    EXPECT_EQ(w.Code(), c.status) << w.Body();
    EXPECT_EQ(Code(w), c.code);
    auto logged = LogLines("api вернул безопасную ошибку");
    ASSERT_FALSE(logged.empty());
    // The client sees only the general code, so the precise cause is looked up in the log. The
    // last matching line is taken because earlier cases have written theirs to the same log.
    EXPECT_NE(logged.back().value("internal_error", "").find(c.logged), std::string::npos) << logged.back().dump();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("archives"))) << "no refused export writes";

  // Who may read the console: a session is needed, and a waiter's role lacks it.
  const http::Pairs no_session{{"X-Node-Device-ID", "edge-demo-01"}, {"X-Client-Device-ID", "pos-2"}};
  // The device headers are present and the session is not, so it is the missing session that gets
  // refused.
  EXPECT_EQ(Code(Serve(Req("GET", "/api/v1/storage/status", "", no_session))), "SESSION_REQUIRED");
  auto anonymous =
      Serve(Req("POST", "/api/v1/storage/archive/export", R"({"cutoff_business_date_local":"2026-12-16"})", no_session));
  EXPECT_EQ(anonymous.Code(), 401) << anonymous.Body();
  EXPECT_EQ(Code(anonymous), "SESSION_REQUIRED");
  // The waiter really logs in, so the refusals below come from the role's missing permission and
  // not from a missing session: 403 here, against 401 for the anonymous export.
  const std::string jonas = LoginAs("2580");
  const http::Pairs waiter{{"X-Node-Device-ID", "edge-demo-01"},
                           {"X-Client-Device-ID", "pos-1"},
                           {"X-Actor-Employee-ID", "emp-jonas"},
                           {"X-Session-ID", jonas}};
  for (auto [method, path, body] : {std::tuple{"GET", "/status", ""},
                                    std::tuple{"POST", "/retention/dry-run", R"({"cutoff_business_date_local":"2026-12-16"})"},
                                    std::tuple{"POST", "/archive/export-plan", R"({"cutoff_business_date_local":"2026-12-16"})"},
                                    std::tuple{"POST", "/archive/export", R"({"cutoff_business_date_local":"2026-12-16"})"}}) {
    SCOPED_TRACE(path);
    auto w = Serve(Req(method, std::string("/api/v1/storage") + path, body, waiter));
    EXPECT_EQ(w.Code(), 403) << w.Body();
    EXPECT_EQ(Code(w), "PERMISSION_DENIED");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("archives")));
  // One line comes from the anonymous export and one from the waiter's. The refused status, dry
  // run and plan calls do not add to this count.
  EXPECT_EQ(LogLines("archive export denied").size(), 2u);
}

}  // namespace
}  // namespace tarvos::pos::api
