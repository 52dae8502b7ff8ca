// Sales print end to end through the running corvane: the print worker takes
// the bill, the check and its QR tickets to a printer on the loopback
// interface, and the closing payment answers with its print confirmation.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::tarvos::platform::receipt::printerio::testing::FakePrinter;

// Two tests drive the same sale through a corvane process and differ only in whether the print
// worker is switched on. Sell posts the sale over HTTP and hands back the payment answer with its
// check id. The tests then compare three views of it: that answer, the bytes the fake printer
// received, and the rows in the node's database. Both end with SIGTERM, because the worker's
// closing log line is read only after the process has exited.
struct Sale {
  std::string check_id;
  Json payment;
};

// Two espressos and two workshop seats at the window table, billed and paid
// by card in one go.
Sale Sell(httplib::Client& client, const httplib::Headers& mira) {
  Sale sale;
  auto post = [&](const std::string& path, const std::string& body) {
    return tests::Created(client, mira, path, body);
  };
  post("/api/v1/print-routing/routes", R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
  std::string order = post("/api/v1/orders", R"({"table_id":"table-window-1"})").value("id", "");
  // The workshop seats go in as two lines of quantity 1, and the check is later searched for "1 x
  // Latte art workshop".
  for (const char* line : {R"({"menu_item_id":"menu-espresso","quantity":2})",
                           R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})",
                           R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})"}) {
    post("/api/v1/orders/" + order + "/lines", line);
  }
  Json precheck = post("/api/v1/orders/" + order + "/precheck", "{}");
  // The amount is the total the precheck answered with, so the payment covers the bill without a
  // price written here.
  sale.payment = post("/api/v1/prechecks/" + precheck.value("id", "") + "/payments",
                      R"({"method":"card","amount":)" + std::to_string(precheck.value("total", 0)) +
                          R"(,"currency":"EUR"})");
  // A confirmation without a check_id yields an empty string, which the first test asserts
  // against; an answer with no print_confirmation object makes value() throw instead.
  sale.check_id = sale.payment["print_confirmation"].value("check_id", "");
  return sale;
}

// An empty text is found in any bytes, so callers must rule it out first.
bool Has(const std::string& bytes, const std::string& text) { return bytes.find(text) != std::string::npos; }

TEST(CorvanePrintTest, ASaleIsPrintedAndThePaymentAnswersWithItsConfirmation) {
  // The printer and the directory are declared before the process handle, so they are destroyed
  // after it.
  FakePrinter printer;
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_PRINT_WORKER_ENABLED"] = "true";
  env["POS_PRINT_WORKER_ID"] = "till-printer";
  env["POS_PRINT_WORKER_POLL_INTERVAL"] = "20ms";
  env["POS_PRINT_CONFIRMATION_WAIT_SECONDS"] = "10";
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  httplib::Client client("127.0.0.1", port);
  // Longer than the 10 seconds configured for the confirmation wait, so the client does not give
  // up on the payment first.
  client.set_read_timeout(20s);
  auto mira = tests::OpenCafeDay(client, printer.port());
  ASSERT_TRUE(mira);

  Sale sale = Sell(client, *mira);
  ASSERT_FALSE(sale.check_id.empty()) << sale.payment.dump();
  EXPECT_EQ(sale.payment["print_confirmation"]["confirmed"], true) << sale.payment.dump();
  // Four jobs are the bill, the check and two tickets. The assertion must come before the indexing
  // below, which reaches printed[3].
  ASSERT_TRUE(printer.WaitForJobs(4)) << printer.Jobs().size();

  const std::string db = dir.Join("data/corvane.db");
  auto printed = printer.Jobs();
  EXPECT_TRUE(Has(printed[0], "2 x Espresso")) << printed[0];
  EXPECT_TRUE(Has(printed[1], "1 x Latte art workshop")) << printed[1];
  EXPECT_TRUE(Has(printed[1], "Thank you and see you soon!"));
  // Tickets follow the bill and the check: sequence 1 is looked up in printed[2], sequence 2 in
  // printed[3].
  for (int seq : {1, 2}) {
    std::string qr = tests::QueryText(db, "SELECT qr_payload FROM ticket_units WHERE check_id = '" + sale.check_id +
                                              "' AND cash_shift_sequence = " + std::to_string(seq));
    ASSERT_FALSE(qr.empty());
    EXPECT_TRUE(Has(printed[1 + seq], qr)) << "ticket " << seq;
  }
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM print_jobs WHERE status = 'succeeded'"), 4);
  EXPECT_NE(tests::QueryText(db, "SELECT print_confirmed_at FROM checks WHERE id = '" + sale.check_id + "'"), "");

  corvane->Signal(SIGTERM);
  // A process still running after 30 seconds gives -1 and fails like a bad exit code.
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0);
  EXPECT_TRUE(Has(corvane->Stdout(), "\"msg\":\"print worker started\""));
  EXPECT_TRUE(Has(corvane->Stdout(), "\"msg\":\"print worker stopped\""));
}

TEST(CorvanePrintTest, WithTheWorkerOffJobsStayPending) {
  FakePrinter printer;
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, tests::CafeEnv(port), dir.path().string(), port)) << corvane->Stdout();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  // The cafe is given a listening printer here too, so an empty job list later is not down to a
  // missing printer.
  auto mira = tests::OpenCafeDay(client, printer.port());
  ASSERT_TRUE(mira);
  Sale sale = Sell(client, *mira);
  EXPECT_EQ(sale.payment["print_confirmation"]["confirmed"], false);
  const std::string db = dir.Join("data/corvane.db");
  // The sale queues the same four jobs as with the worker on, but none leaves the pending state.
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM print_jobs WHERE status = 'pending'"), 4);
  EXPECT_TRUE(printer.Jobs().empty());
  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0);
  EXPECT_TRUE(Has(corvane->Stdout(), "\"msg\":\"POS print worker disabled\""));
}

}  // namespace
