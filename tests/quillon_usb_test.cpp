// corvane drives the built quillon end to end on a machine of the test's own:
// a sysfs tree with one USB receipt printer whose device node is a FIFO the
// test reads as the printer, and stand-in print-system tools on PATH that
// keep their queues in a file. quillon finds the printer, gives it a queue on
// its own port, and writes a sale's receipts to the node of the printer that
// carries the binding, wherever the kernel numbered it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/stuck_fifo.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tests::ReadFile;
using tests::WaitFor;

// The printer at the other end of a FIFO: it takes whatever is written,
// one writer after another, until it is destroyed.
class FifoPrinter {
 public:
  explicit FifoPrinter(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) std::abort();
    thread_ = std::thread([this] { Read(); });
  }
  ~FifoPrinter() {
    stop_ = true;
    thread_.join();
  }
  std::string Bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  void Read() {
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Held open so the printer never looks gone between two writers (the
    // agent opens the node without blocking).
    int keep = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    char buf[4096];
    while (!stop_) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(mu_);
        bytes_.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        // The writer closed: open afresh to wait for the next one.
        close(fd);
        fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
    }
    close(keep);
    close(fd);
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string bytes_;
  std::thread thread_;
};

// lpstat, lpinfo and lpadmin enough for quillon: queues as "name uri" lines
// in FAKE_CUPS_DIR/queues, every call in FAKE_CUPS_DIR/journal. The other
// printer's port is listed first.
void WriteFakeTools(const platform::testing::TempDir& bin) {
  const std::string header = "#!/bin/sh\nd=\"$FAKE_CUPS_DIR\"\ntouch \"$d/queues\"\n";
  const std::pair<std::string, std::string> tools[] = {
      {"lpstat",
       "echo \"lpstat $*\" >> \"$d/journal\"\n"
       "case \"$1\" in\n"
       "  -p) [ -s \"$d/queues\" ] || { echo 'lpstat: No destinations added.' >&2; exit 1; }\n"
       "      while read n u; do echo \"printer $n is idle.  enabled since Wed 16 Dec 2026\"; done < \"$d/queues\";;\n"
       "  -v) while read n u; do echo \"device for $n: $u\"; done < \"$d/queues\";;\n"
       "esac\n"},
      {"lpinfo",
       "echo \"lpinfo $*\" >> \"$d/journal\"\n"
       "[ \"$1 $2 $3\" = '--include-schemes usb -v' ] && printf 'network socket\\ndirect usb://Other/Model?serial=SN-0002\\n"
       "direct usb://Winbond/POS-80?serial=SN-0001\\n'\n"
       "exit 0\n"},
      {"lpadmin",
       "echo \"lpadmin $*\" >> \"$d/journal\"\n"
       "[ \"$1\" = -p ] && [ \"$3\" = -E ] && echo \"$2 $5\" >> \"$d/queues\"\n"
       "exit 0\n"},
  };
  for (const auto& [name, body] : tools) {
    std::string path = bin.Write(name, header + body);
    chmod(path.c_str(), 0755);
  }
}

// corvane with the built agent on a machine of the test's own: sysfs and
// device nodes, the stand-in print system, a private socket directory. The
// test adds its printers to sysfs before Start.
struct USBCafe {
  platform::testing::TempDir dir;
  platform::testing::TempDir runtime;  // the agent socket's private directory
  platform::testing::TempDir machine;  // sysfs, device nodes, print system
  platform::testing::TempDir bin;
  quillon::device::testing::FakeSysfs sysfs{machine.path()};
  // No TCP printer of the package is reached outside the loopback interface.
  tarvos::platform::receipt::printerio::testing::FakePrinter tcp_printer;
  int port = tests::FreePort();
  std::optional<tests::Process> corvane;
  std::unique_ptr<httplib::Client> client;
  std::optional<httplib::Headers> mira;

  USBCafe() { WriteFakeTools(bin); }
  // corvane up with the café's day open and the agent online.
  void Start() {
    auto env = tests::CafeEnv(port);
    env["POS_QUILLON_ADAPTER_ENABLED"] = "true";
    env["POS_QUILLON_EXE"] = QUILLON_BIN;
    env["POS_PRINT_WORKER_ENABLED"] = "true";
    env["POS_PRINT_WORKER_POLL_INTERVAL"] = "20ms";
    env["POS_PRINT_CONFIRMATION_WAIT_SECONDS"] = "10";
    env["XDG_RUNTIME_DIR"] = runtime.path().string();
    // corvane hands its environment down to the agent.
    env["QUILLON_SYSFS_ROOT"] = sysfs.Roots().sysfs;
    env["QUILLON_DEVICE_ROOT"] = sysfs.Roots().devices;
    env["FAKE_CUPS_DIR"] = machine.path().string();
    env["PATH"] = bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30s);
    mira = tests::OpenCafeDay(*client, tcp_printer.port());
    ASSERT_TRUE(mira);
    ASSERT_TRUE(corvane->WaitForOutput("adapter supervisor online", 20s)) << corvane->Stdout();
  }
  // The printer of the café becomes a USB printer bound to the device.
  void BindUSB(const std::string& printer, const std::string& ref) {
    auto patched = client->Patch("/api/v1/print-routing/printers/" + printer, *mira, R"({"type":"usb"})",
                                 "application/json");
    ASSERT_TRUE(patched && patched->status == 200) << (patched ? patched->body : "no answer");
    auto bound = client->Post("/api/v1/print-routing/printers/" + printer + "/binding", *mira,
                              R"({"binding_ref":")" + ref + R"("})", "application/json");
    ASSERT_TRUE(bound && bound->status == 201) << (bound ? bound->body : "no answer");
  }
  Json Post(const std::string& path, const std::string& body) { return tests::Created(*client, *mira, path, body); }
  // Two espressos at the window table, billed: the precheck's answer.
  Json BillTwoEspressos() {
    std::string order = Post("/api/v1/orders", R"({"table_id":"table-window-1"})").value("id", "");
    Post("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":2})");
    return Post("/api/v1/orders/" + order + "/precheck", "{}");
  }
  std::string DB() const { return dir.Join("data/corvane.db"); }
  std::string AgentDB() const { return dir.Join("data/quillon.db"); }
};

TEST(QuillonUSBTest, CorvaneDrivesTheRealAgentWhichPrintsASaleOnAUSBPrinter) {
  USBCafe cafe;
  cafe.sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001", /*make_node=*/false);
  FifoPrinter printer(cafe.sysfs.Node(0));
  ASSERT_NO_FATAL_FAILURE(cafe.Start());

  // Discovery: the printer from sysfs, with a queue made on its own port.
  auto found = cafe.client->Get("/api/v1/print-routing/adapters/quillon/discovered", *cafe.mira);
  ASSERT_TRUE(found && found->status == 200) << (found ? found->body : "no answer");
  Json devices = Json::parse(found->body);
  ASSERT_EQ(devices.size(), 1u) << found->body;
  const std::string ref = devices[0].value("binding_ref", "");
  EXPECT_EQ(ref, "usb:0416:5011:116505b085d0f8d0");
  EXPECT_EQ(devices[0]["queue_state"], "queue_ready") << found->body;
  const std::string journal = ReadFile(cafe.machine.Join("journal"));
  EXPECT_NE(journal.find("lpadmin -p USB_0416-5011 -E -v usb://Winbond/POS-80?serial=SN-0001 -m raw"),
            std::string::npos)
      << journal;

  // The counter's printer becomes that USB printer.
  ASSERT_NO_FATAL_FAILURE(cafe.BindUSB("prn-counter", ref));

  // A sale at the window table: the bill, then the card payment's check.
  cafe.Post("/api/v1/print-routing/routes",
            R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
  Json precheck = cafe.BillTwoEspressos();
  ASSERT_TRUE(WaitFor([&] { return printer.Bytes().find("2 x Espresso") != std::string::npos; }))
      << printer.Bytes() << cafe.corvane->Stdout();
  Json payment = cafe.Post("/api/v1/prechecks/" + precheck.value("id", "") + "/payments",
                           R"({"method":"card","amount":)" + std::to_string(precheck.value("total", 0)) +
                               R"(,"currency":"EUR"})");
  EXPECT_EQ(payment["print_confirmation"]["confirmed"], true) << payment.dump();
  ASSERT_TRUE(WaitFor([&] { return printer.Bytes().find("Thank you and see you soon!") != std::string::npos; }))
      << printer.Bytes();

  const std::string db = cafe.DB();
  ASSERT_TRUE(WaitFor([&] {
    return tests::QueryInt(db, "SELECT count(*) FROM print_jobs WHERE status <> 'succeeded'") == 0;
  })) << cafe.corvane->Stdout();
  // Each target went to the agent once and was written once.
  EXPECT_EQ(tests::QueryInt(cafe.AgentDB(), "SELECT count(*) FROM print_send_state WHERE status = 'sent'"),
            tests::QueryInt(db, "SELECT count(*) FROM print_job_targets"));
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM print_job_targets"), 2);
  EXPECT_TRUE(cafe.tcp_printer.Jobs().empty());
  cafe.corvane->Signal(SIGTERM);
  EXPECT_EQ(cafe.corvane->Wait(30s), 0);
}

// The kernel numbers USB printers in plug order: after both printers of one
// model were unplugged and plugged in again the other way round, the till's
// check still comes out of the till's printer, with no new discovery.
TEST(QuillonUSBTest, APrinterPluggedInAgainUnderAnotherNumberPrintsItsOwnReceipts) {
  USBCafe cafe;
  cafe.sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001", /*make_node=*/false);
  cafe.sysfs.AddPrinter(1, "1-2", "0416", "5011", "SN-0002", /*make_node=*/false);
  std::optional<FifoPrinter> till(cafe.sysfs.Node(0));
  std::optional<FifoPrinter> other(cafe.sysfs.Node(1));
  ASSERT_NO_FATAL_FAILURE(cafe.Start());
  auto found = cafe.client->Get("/api/v1/print-routing/adapters/quillon/discovered", *cafe.mira);
  ASSERT_TRUE(found && found->status == 200) << (found ? found->body : "no answer");
  const std::string ref = tests::QueryText(
      cafe.AgentDB(), "SELECT binding_ref FROM discovered_devices WHERE raw_device_path = '" + cafe.sysfs.Node(0) + "'");
  ASSERT_FALSE(ref.empty());
  ASSERT_NO_FATAL_FAILURE(cafe.BindUSB("prn-counter", ref));
  cafe.Post("/api/v1/print-routing/routes",
            R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
  Json precheck = cafe.BillTwoEspressos();
  ASSERT_TRUE(WaitFor([&] { return till->Bytes().find("2 x Espresso") != std::string::npos; }))
      << cafe.corvane->Stdout();

  // Both unplugged; the other printer comes back first and takes lp0.
  till.reset();
  other.reset();
  cafe.sysfs.Unplug(0);
  cafe.sysfs.Unplug(1);
  cafe.sysfs.AddPrinter(0, "1-2", "0416", "5011", "SN-0002", /*make_node=*/false);
  cafe.sysfs.AddPrinter(1, "1-1", "0416", "5011", "SN-0001", /*make_node=*/false);
  other.emplace(cafe.sysfs.Node(0));
  till.emplace(cafe.sysfs.Node(1));
  Json payment = cafe.Post("/api/v1/prechecks/" + precheck.value("id", "") + "/payments",
                           R"({"method":"card","amount":)" + std::to_string(precheck.value("total", 0)) +
                               R"(,"currency":"EUR"})");
  ASSERT_TRUE(WaitFor([&] { return till->Bytes().find("Thank you and see you soon!") != std::string::npos; }))
      << till->Bytes() << cafe.corvane->Stdout();
  ASSERT_TRUE(WaitFor([&] {
    return tests::QueryInt(cafe.DB(), "SELECT count(*) FROM print_jobs WHERE status <> 'succeeded'") == 0;
  })) << cafe.corvane->Stdout();
  EXPECT_EQ(other->Bytes(), "");
  EXPECT_EQ(tests::Logs(*cafe.corvane, "adapter supervisor online").size(), 1u);
  cafe.corvane->Signal(SIGTERM);
  EXPECT_EQ(cafe.corvane->Wait(30s), 0);
}

// One stuck USB printer must cost only its own prints: quillon answers the
// failed write before corvane stops waiting, so the link stays up, the
// target fails with the agent's own reason, the other USB printer goes on
// printing and the stuck one never prints the receipt later.
TEST(QuillonUSBTest, AStuckUSBPrinterFailsItsOwnPrintsOnlyAndKeepsTheAgentLinkUp) {
  USBCafe cafe;
  cafe.sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001", /*make_node=*/false);
  cafe.sysfs.AddPrinter(1, "1-2", "0416", "5011", "SN-0002", /*make_node=*/false);
  quillon::device::testing::StuckFifo stuck(cafe.sysfs.Node(0));
  FifoPrinter good(cafe.sysfs.Node(1));
  ASSERT_NO_FATAL_FAILURE(cafe.Start());

  auto found = cafe.client->Get("/api/v1/print-routing/adapters/quillon/discovered", *cafe.mira);
  ASSERT_TRUE(found && found->status == 200) << (found ? found->body : "no answer");
  ASSERT_EQ(Json::parse(found->body).size(), 2u) << found->body;
  // Both printers become USB printers of the room, the counter's the stuck one.
  auto ref_for = [&](const std::string& node) {
    return tests::QueryText(cafe.AgentDB(),
                            "SELECT binding_ref FROM discovered_devices WHERE raw_device_path = '" + node + "'");
  };
  const std::pair<std::string, std::string> printers[] = {{"prn-counter", ref_for(cafe.sysfs.Node(0))},
                                                          {"prn-kitchen", ref_for(cafe.sysfs.Node(1))}};
  for (const auto& [printer, ref] : printers) {
    ASSERT_FALSE(ref.empty()) << printer;
    ASSERT_NO_FATAL_FAILURE(cafe.BindUSB(printer, ref));
    cafe.Post("/api/v1/print-routing/routes",
              R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":")" + printer + R"("})");
  }

  cafe.BillTwoEspressos();
  ASSERT_TRUE(WaitFor([&] { return good.Bytes().find("2 x Espresso") != std::string::npos; }, 30s))
      << good.Bytes() << cafe.corvane->Stdout();

  // Three attempts of five seconds each, with the retry delays between.
  auto stuck_target = [&](const std::string& column) {
    return tests::QueryText(cafe.DB(), "SELECT " + column + " FROM print_job_targets WHERE printer_id = 'prn-counter'");
  };
  ASSERT_TRUE(WaitFor([&] { return stuck_target("status") == "failed"; }, 60s)) << cafe.corvane->Stdout();
  EXPECT_EQ(stuck_target("reason_code"), "io_error");
  EXPECT_EQ(stuck_target("attempts"), "3");
  EXPECT_TRUE(tests::Logs(*cafe.corvane, "adapter supervisor restarting").empty()) << cafe.corvane->Stdout();
  EXPECT_EQ(tests::Logs(*cafe.corvane, "adapter supervisor online").size(), 1u);
  EXPECT_EQ(tests::QueryText(cafe.DB(), "SELECT status FROM print_job_targets WHERE printer_id = 'prn-kitchen'"),
            "succeeded");

  // The stuck printer wakes up: none of the failed attempts prints now.
  EXPECT_EQ(stuck.Drain().find("Espresso"), std::string::npos);
  cafe.corvane->Signal(SIGTERM);
  EXPECT_EQ(cafe.corvane->Wait(30s), 0);
}

}  // namespace
