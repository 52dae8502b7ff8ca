// Print delivery on the example café: jobs claimed, rendered and sent to a
// printer on the loopback interface, failed attempts retried on the business
// clock, the check's print confirmation after its last print, and the
// operator's retries over HTTP.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tarvos/internal/pos/api/testing/print_fixture.h"
#include "tarvos/internal/pos/app/print/worker.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::api {
namespace {

namespace receipt = ::tarvos::pos::domain::receipt;
namespace print = ::tarvos::pos::app::print;
using ::tarvos::platform::receipt::printerio::testing::ClosedLoopbackPort;
using ::tarvos::platform::receipt::printerio::testing::FakePrinter;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Runs the print worker's steps against a fake printer on loopback and checks the bytes that
// arrived, the stored state and the log. A bill or sale made over HTTP queues the jobs, and each
// step then claims and delivers at most one target through the facade. Due times hang on clock_,
// which the tests move by hand. SetUp has to point the stored printers at printer_ before the
// first step.
class PrintProcessingTest : public testing::PrintFixture {
 protected:
  void SetUp() override {
    PrintFixture::SetUp();
    // A fatal failure in the base SetUp only returns from it, so without this check the SQL below
    // would run on a half-built fixture.
    if (HasFatalFailure()) return;
    PointPrintersAt(printer_.port());
  }
  // The café's printers stand on the loopback interface in these tests.
  void PointPrintersAt(int port) {
    // There is no WHERE clause: whichever printer the routing picks, its bytes go to this port.
    Exec("UPDATE receipt_printers SET address = '127.0.0.1', port = " + std::to_string(port));
  }
  // One step of the worker "w1"; whether it claimed a target.
  bool Step() {
    // A step ends in one of three ways: an error, which fails the test here; false, when nothing
    // is due; or true, when a target was claimed, even if its delivery then failed.
    auto processed = facade_->ProcessNextPrintJob(ctx_, "w1");
    EXPECT_TRUE(processed) << processed.error().Text();
    return processed && *processed;
  }
  int Drain() {
    int steps = 0;
    while (steps < 20 && Step()) steps++;
    return steps;
  }
  // A bill for two espressos: one job with one target.
  std::string Bill(const std::string& table = "table-garden-door") {
    // The three requests build on each other: the line and the precheck need the order's id, and
    // the id returned is the precheck's.
    std::string order = Created("/api/v1/orders", R"({"table_id":")" + table + R"("})").value("id", "");
    Created("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":2})");
    return Created("/api/v1/orders/" + order + "/precheck", "{}").value("id", "");
  }
  // Reads the last listed job's target over HTTP, so tests see what an operator would see. At
  // least one job must exist. Any number of targets but one fails the test and gives an empty
  // object, so the caller's lookups find nothing instead of reading past an empty array.
  Json Target() {
    auto job = Jobs().back();
    auto w = Call("GET", "/api/v1/print/jobs/" + job.id);
    EXPECT_EQ(w.Code(), 200) << w.Body();
    Json body = Body(w);
    if (!body.contains("targets") || body["targets"].size() != 1) {
      ADD_FAILURE() << body.dump();
      return Json::object();
    }
    return body["targets"][0];
  }
  std::string JobStatus() { return Jobs().back().status; }
  // An answer without the field counts as not confirmed, so an incomplete body cannot pass for a
  // confirmation.
  bool Confirmed(const std::string& check_id) {
    auto w = Call("GET", "/api/v1/checks/" + check_id + "/print-confirmation");
    EXPECT_EQ(w.Code(), 200) << w.Body();
    return Body(w).value("confirmed", false);
  }

  // Constructed with the fixture, before SetUp runs, which is why its port can be read there.
  FakePrinter printer_;
};

bool Has(const std::string& bytes, std::string_view text) { return bytes.find(text) != std::string::npos; }

TEST_F(PrintProcessingTest, ACheckIsConfirmedOnlyAfterItsOwnPrintAndBothTicketsPrinted) {
  // Two tickets make four jobs: one bill, one check and two tickets. Asking after each single step
  // shows that only the last print brings the confirmation.
  testing::CafeSale sale = Sell(2);
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 4u);
  ASSERT_TRUE(Step());  // the bill
  EXPECT_FALSE(Confirmed(sale.check_id));
  ASSERT_TRUE(Step());
  EXPECT_FALSE(Confirmed(sale.check_id));
  ASSERT_TRUE(Step());
  EXPECT_FALSE(Confirmed(sale.check_id));
  ASSERT_TRUE(Step());
  EXPECT_TRUE(Confirmed(sale.check_id));
  EXPECT_FALSE(Step()) << "nothing left";
  for (const auto& job : Jobs()) EXPECT_EQ(job.status, "succeeded") << job.source_kind;

  // The printer receives on its own end of the connection, so the test waits for all four jobs
  // before it looks at their bytes.
  ASSERT_TRUE(printer_.WaitForJobs(4));
  auto printed = printer_.Jobs();
  // Claims go by creation: the bill, the check, then its tickets.
  const std::string& bill = printed[0];
  EXPECT_TRUE(Has(bill, "Ahornhof")) << bill;
  EXPECT_TRUE(Has(bill, "2 x Espresso")) << bill;
  EXPECT_TRUE(Has(bill, "Served by Mira Hollmann"));
  EXPECT_TRUE(Has(bill, "+ Oat drink")) << bill;
  const std::string& check = printed[1];
  EXPECT_TRUE(Has(check, "1 x Latte art workshop")) << check;
  EXPECT_TRUE(Has(check, "Thank you and see you soon!"));
  // The total is in cents and printed with a decimal comma. The last two digits are added one by
  // one to keep a leading zero: 4205 gives 42, then 0 and 5, so "42,05 EUR".
  const std::string total = std::to_string(sale.total / 100) + "," + std::to_string(sale.total % 100 / 10) +
                            std::to_string(sale.total % 10) + " EUR";
  EXPECT_TRUE(Has(check, total)) << total << " in " << check;
  // These are the bytes GS V 1 of ESC/POS. The V is no hex digit, so it ends the \x1d escape. A
  // check shorter than three bytes would make substr throw.
  EXPECT_EQ(check.substr(check.size() - 3), "\x1dV\x01") << "a partial cut";
  // The steps ran one after another, so printed[i] belongs to jobs[i]; for the tickets at 2 and 3,
  // source_id names the ticket unit.
  for (size_t i = 2; i < 4; i++) {
    auto unit = repo_->GetTicketUnit(ctx_, jobs[i].source_id);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(Has(printed[i], unit->qr_payload)) << "the QR code carries the ticket";
    EXPECT_TRUE(Has(printed[i], "Latte art workshop"));
  }
  EXPECT_EQ(LogLines("print job target succeeded").size(), 4u);
}

TEST_F(PrintProcessingTest, AClosedPortIsTriedThreeTimesOnTheBusinessClockThenFails) {
  PointPrintersAt(ClosedLoopbackPort());
  Bill();
  // Taken before the first step, so the due times can be compared exactly: start + 2s after the
  // first failure, then 5s more, start + 7s, after the second.
  const auto start = clock_.Now();
  ASSERT_TRUE(Step());
  Json t = Target();
  EXPECT_EQ(t["status"], "pending");
  EXPECT_EQ(t["attempts"], 1);
  EXPECT_EQ(t["reason_code"], "TCP_CONNECT_FAILED");
  EXPECT_EQ(t["last_error"], "PRINT_TCP_CONNECT_FAILED");
  EXPECT_EQ(t["next_attempt_at"], ::platform::clock::FormatRFC3339(start + 2s));

  // One millisecond early the target is not claimed, at exactly start + 2s it is, so the due time
  // itself counts as due.
  clock_.Set(start + 1999ms);
  EXPECT_FALSE(Step()) << "not due yet";
  clock_.Set(start + 2s);
  ASSERT_TRUE(Step());
  EXPECT_EQ(Target()["attempts"], 2);
  EXPECT_EQ(Target()["next_attempt_at"], ::platform::clock::FormatRFC3339(start + 7s));
  clock_.Set(start + 6s);
  EXPECT_FALSE(Step());
  clock_.Set(start + 7s);
  ASSERT_TRUE(Step());
  // The third failure uses up the attempts: no next time is set, and the target's error becomes
  // the job's.
  t = Target();
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["attempts"], 3);
  EXPECT_FALSE(t.contains("next_attempt_at") && !t["next_attempt_at"].is_null()) << t.dump();
  EXPECT_EQ(JobStatus(), "failed");
  EXPECT_EQ(Jobs().back().last_error, std::optional<std::string>("PRINT_TCP_CONNECT_FAILED"));
  clock_.Set(start + 1h);
  EXPECT_FALSE(Step()) << "a failed target is never claimed again";
  EXPECT_EQ(LogLines("print job target attempt failed").size(), 3u);

  // The operator's retry of the target starts it afresh; the printer is back.
  PointPrintersAt(printer_.port());
  // t is still the snapshot of the failed target; its id serves both target retries below.
  const std::string job_id = Jobs().back().id;
  auto retried = Call("POST", "/api/v1/print/jobs/" + job_id + "/targets/" + t.value("id", "") + "/retry", "ignored");
  ASSERT_EQ(retried.Code(), 200) << retried.Body();
  Json after = Body(retried)["targets"][0];
  EXPECT_EQ(after["status"], "pending");
  EXPECT_EQ(after["attempts"], 0);
  EXPECT_EQ(after["reason_code"], "TCP_CONNECT_FAILED") << "the reason stays";
  EXPECT_EQ(JobStatus(), "pending");
  // The clock is not moved after the retry, so a retried target is due at once.
  ASSERT_TRUE(Step());
  EXPECT_EQ(JobStatus(), "succeeded");
  EXPECT_EQ(Target()["attempts"], 1);
  EXPECT_TRUE(printer_.WaitForJobs(1));

  // A target that printed cannot be retried; its job can, and prints again.
  auto again = Call("POST", "/api/v1/print/jobs/" + job_id + "/targets/" + t.value("id", "") + "/retry");
  // 409 and not 404: the target exists, but its state forbids the retry.
  EXPECT_EQ(again.Code(), 409) << again.Body();
  auto whole = Call("POST", "/api/v1/print/jobs/" + job_id + "/retry");
  ASSERT_EQ(whole.Code(), 200) << whole.Body();
  EXPECT_EQ(Body(whole)["status"], "pending");
  ASSERT_TRUE(Step());
  // The printer counts over its whole life, so 2 means the first print plus this one.
  EXPECT_TRUE(printer_.WaitForJobs(2));
}

TEST_F(PrintProcessingTest, FailuresBeforeTheSendAreRecordedAndTheWorkerGoesOn) {
  struct Case {
    std::string name;
    std::string setup;  // SQL
    std::string reason_code, last_error, status;
  };
  // All but the expired target stay pending after this first failure, since attempts remain; an
  // expiry is final at once.
  const Case cases[] = {
      {"a template that does not parse",
       "UPDATE receipt_templates SET content = '{each:lines}{{.name}}' WHERE id = 'tpl-precheck'", "TEMPLATE_FAILED",
       "PRINT_TEMPLATE_RENDER_FAILED", "pending"},
      {"no default template", "UPDATE receipt_templates SET is_default = 0 WHERE document_type = 'precheck'",
       "TEMPLATE_FAILED", "PRINT_TEMPLATE_NOT_CONFIGURED", "pending"},
      {"a character the code page lacks",
       "UPDATE receipt_templates SET content = '{qr:size=6:Счёт {{.precheck_number}}}' WHERE id = 'tpl-precheck'",
       "CODEPAGE_FAILED", "PRINT_CODEPAGE_FAILED", "pending"},
      {"an inactive printer", "UPDATE receipt_printers SET is_active = 0", "PRINTER_NOT_FOUND",
       "PRINT_ROUTING_INVALID", "pending"},
      {"a USB printer without a binding", "UPDATE receipt_printers SET type = 'usb'", "PRINTER_NOT_FOUND",
       "PRINT_ROUTING_INVALID", "pending"},
      {"a bound USB printer while no agent is linked",
       "UPDATE receipt_printers SET type = 'usb'; INSERT INTO printer_physical_bindings (printer_id, adapter_kind, "
       "binding_ref, transport, bound_at) VALUES ('prn-counter', 'quillon', 'usb:0416:5011', 'usb', "
       "'2026-01-01T00:00:00Z')",
       "ADAPTER_UNAVAILABLE", "PRINT_DELIVERY_FAILED", "pending"},  // its code "agent_offline" is no PRINT_ code
      {"an expired target", "UPDATE print_job_targets SET expires_at = '2026-12-15T09:00:00Z'", "expired",
       "PRINT_DELIVERY_FAILED", "failed"},
  };
  // Kept because two of the cases overwrite the template; the loop writes this text back.
  std::string bill_template;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT content FROM receipt_templates WHERE id = 'tpl-precheck'", {})
                  .Scan(bill_template));
  print::Worker worker(*facade_, {.worker_id = "w1", .poll_interval = 1s, .send_timeout = 5s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A job left pending by the case before could be claimed in place of the new one, so both
    // tables are emptied and the case's bill is the only work.
    Exec("DELETE FROM print_job_targets");
    Exec("DELETE FROM print_jobs");
    Exec("UPDATE orders SET status = 'closed'");  // frees the table for the next bill
    Bill();
    // The setup runs after the bill is queued, so the failure arises in the worker's step and not
    // while the job is made.
    Exec(c.setup);
    EXPECT_TRUE(worker.RunOnce(ctx_)) << "a failed attempt is no failed step";
    Json t = Target();
    EXPECT_EQ(t["reason_code"], c.reason_code);
    EXPECT_EQ(t["last_error"], c.last_error);
    EXPECT_EQ(t["status"], c.status);
    // A failure before anything is sent still costs an attempt.
    EXPECT_EQ(t["attempts"], 1);
    // Undo what the case broke, so the next case starts from a sound café.
    Exec("DELETE FROM printer_physical_bindings");
    Exec("UPDATE receipt_printers SET type = 'tcp', is_active = 1");
    Exec("UPDATE receipt_templates SET is_default = 1");
    // Passed as a parameter, so quotes in the template cannot break the statement.
    ASSERT_TRUE(db_->Exec(ctx_, "UPDATE receipt_templates SET content = ? WHERE id = 'tpl-precheck'", {bill_template}));
  }
  EXPECT_TRUE(printer_.Jobs().empty());
  EXPECT_TRUE(LogLines("print worker step failed").empty());
}

TEST_F(PrintProcessingTest, TheWorkerPrintsASaleMadeOverHTTPAndReleasesItsOwnUnfinishedClaims) {
  // A stop in the middle of a step left a bill "processing" under this id.
  Bill();
  // locked_by has to match the worker_id below: the worker releases the claims held under its own
  // id.
  Exec("UPDATE print_job_targets SET status = 'processing', locked_by = 'w-main', locked_at = '2026-12-15T09:59:00Z'");
  print::Worker worker(*facade_, {.worker_id = "w-main", .poll_interval = 10ms, .send_timeout = 5s});
  auto [ctx, cancel] = ::platform::Context::WithCancel(ctx_);
  // The thread gets its own copy of the context; before C++20 a lambda cannot capture a structured
  // binding directly.
  std::thread running([&, ctx = ctx] { worker.Run(ctx); });

  testing::CafeSale sale = Sell(1);
  // One ticket makes three jobs, and the bill left over above is the fourth. The result is only
  // asserted after the join, because leaving the test with the thread still running would end the
  // whole program.
  bool printed = printer_.WaitForJobs(4);
  // The printer can hold the bytes before the worker has recorded the success, so this polls for
  // up to 500 times 10ms, about five seconds.
  for (int i = 0; i < 500 && !Confirmed(sale.check_id); i++) std::this_thread::sleep_for(10ms);
  // The cancel has to come before the join, which waits for Run to return.
  cancel();
  running.join();
  ASSERT_TRUE(printed) << printer_.Jobs().size();
  EXPECT_TRUE(Confirmed(sale.check_id));
  // The log is read after the join, when the worker has written its last line.
  EXPECT_EQ(LogLines("print worker released unfinished claims").size(), 1u);
  EXPECT_EQ(LogLines("print worker started").size(), 1u);
  EXPECT_EQ(LogLines("print worker stopped").size(), 1u);
  EXPECT_EQ(Count("SELECT count(*) FROM print_job_targets WHERE status <> 'succeeded'"), 0);
}

}  // namespace
}  // namespace tarvos::pos::api
