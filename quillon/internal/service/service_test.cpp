/*
 * Drives the request service against a real SQLite file in a temporary directory, with a scripted
 * device port, a fake clock and an in-memory log sink around it. Tests of queues and prints
 * usually run a discovery first, because those requests look the printer up in the store. They
 * then check some mix of the answer, the calls the port saw, the stored rows and the log line.
 * Port, clock, sink and file outlive a restart of the service, so a test can tell what the store
 * remembers from what was only held in memory.
 */
#include "quillon/internal/service/service.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/agentlink/limits.h"
#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/service/fake_device_io.h"

namespace quillon::service {
namespace {

using ::platform::sqlite::Database;
using testing::FakeDeviceIO;
using Op = FakeDeviceIO::Op;

// Shared by Printer and Send, so a default print finds the default printer once a discovery has
// stored it.
constexpr const char* kRef = "usb:0416:5011:00000000000000a1";

// An empty reference or path gives a device that discovery has to drop.
DiscoveredUSBDevice Printer(std::string ref = kRef, std::string path = "/dev/usb/lp0") {
  return {.binding_ref = std::move(ref),
          .display_vendor = "Winbond",
          .display_model = "POS-80",
          .display_label = "Counter",
          .queue_state = "unconfigured",
          .raw_device_path = std::move(path)};
}

// The default payload is seven bytes, ESC, '@' and "hello", which is the payload_bytes=7 expected
// in the log further down.
agentlink::PrintSendPayload Send(std::string job_id, std::string bytes = "\x1b@hello") {
  return {.transport = "usb",
          .binding_ref = kRef,
          .payload_base64 = agentlink::EncodeBase64(bytes),
          .timeout_ms = 2000,
          .job_id = std::move(job_id)};
}

// The constructor body runs after all members are initialised, so each test starts with a migrated
// store and a service that has a port.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() { Restart(); }

  // A new process over the same file: nothing survives but the store.
  void Restart(bool with_io = true) {
    // Torn down users first: the store keeps a reference to the database, so it must be gone
    // before the handle is.
    service_.reset();
    store_.reset();
    db_.reset();
    db_ = std::move(*Database::OpenRaw(dir_.Join("quillon.db")));
    store_.emplace(*db_);
    // Runs on every restart, so later calls migrate a file that already holds the schema and rows.
    EXPECT_TRUE(store_->Migrate(ctx_));
    // A null port stands for an agent without device access. The logger is new but writes to the
    // same sink, so lines from before a restart are still there.
    service_.emplace(*store_, with_io ? &io_ : nullptr, clock_, std::make_shared<logging::Logger>(sink_));
  }

  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a query that fails cannot pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // The line of the latest record with this message, without its time.
  std::string Line(std::string_view msg) {
    auto lines = sink_->Lines();
    // Searched from the end, because the sink collects lines over the whole test and the same
    // message may occur several times.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      // The time takes the first 20 characters; what is left starts with the level, such as INFO
      // or WARN. A line shorter than that would make substr throw.
      if (it->substr(20).find(msg) != std::string::npos) return it->substr(20);
    }
    // With no match the empty text makes a following find return npos, so the test fails there.
    return "";
  }
  // Sends no time limit, so the service's own default applies.
  std::vector<agentlink::DiscoveredDevice> DiscoverUSB() { return service_->Discover(ctx_, {.scan_usb = true}); }

  // Members are destroyed in reverse order: service, store and database go first, and the
  // directory with the file only after them.
  const Context ctx_ = Context::Background();
  ::platform::testing::TempDir dir_;
  // The quarter second shows whether the fraction of a time survives storing and formatting.
  std::shared_ptr<::platform::clock::FakeClock> clock_ =
      std::make_shared<::platform::clock::FakeClock>(*::platform::clock::ParseRFC3339("2026-12-16T09:30:00.25Z"));
  std::shared_ptr<::platform::logging::MemorySink> sink_ = std::make_shared<::platform::logging::MemorySink>();
  // Not replaced by Restart: call counts, writes, devices and injected failures carry over to the
  // next service.
  FakeDeviceIO io_;
  std::unique_ptr<Database> db_;
  std::optional<store::Store> store_;
  std::optional<Service> service_;
};

// Errors are recognised by kind, not by text, so a prefix or suffix does not hide them. A missing
// store row counts as an offline printer, and whatever has no code of its own, a passed deadline
// included, becomes io_error.
TEST(MapIOErrorTest, PortErrorsGiveTheirCodesAlsoWhenWrapped) {
  struct Case {
    ::platform::Error error;
    const char* want;
  };
  const Case cases[] = {
      {kAccessDenied, "access_denied"},
      {::platform::Error::Wrap(kPrinterOffline, "open device: "), "printer_offline"},
      {store::kNoRows, "printer_offline"},
      {::platform::Error::Of(kQueuePaused, "Counter"), "queue_paused"},
      {kIOError, "io_error"},
      {::platform::kDeadlineExceeded, "io_error"},
      {::platform::Error("powershell exited with 1"), "io_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapIOError(c.error), c.want) << c.error.Text();
}

// Asking for a network scan alone does not start a USB scan. The request is logged as skipped,
// with both conditions that decide it.
TEST_F(ServiceTest, ADiscoveryThatIsNotAskedForTouchesNothing) {
  io_.SetDevices({Printer()});
  EXPECT_TRUE(service_->Discover(ctx_, {.scan_usb = false, .scan_network = true}).empty());
  EXPECT_EQ(io_.Calls(Op::kDiscoverUSB), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM discovered_devices"), 0);
  EXPECT_EQ(Line("quillon discovery skipped"),
            "INFO quillon discovery skipped operation=adapter.discover action=discover_usb result=skipped "
            "scan_usb=false device_io_ready=true\n");

  // Now the scan is asked for but there is no port. The sink still holds the earlier skipped line,
  // so the last line is the one to check.
  Restart(/*with_io=*/false);
  EXPECT_TRUE(DiscoverUSB().empty());
  EXPECT_NE(sink_->Lines().back().find("scan_usb=true device_io_ready=false"), std::string::npos);
}

TEST_F(ServiceTest, ADiscoveredPrinterGetsItsQueueOnceAndKeepsIt) {
  // Three devices, of which only the first has both a reference and a path.
  io_.SetDevices({Printer(), Printer("", "/dev/usb/lp1"), Printer("usb:no-path", "")});
  auto first = DiscoverUSB();
  ASSERT_EQ(first.size(), 1u);  // no reference or no path: neither kept nor listed
  EXPECT_EQ(first[0].binding_ref, kRef);
  EXPECT_EQ(first[0].transport, "usb");
  EXPECT_EQ(first[0].queue_state, "queue_ready");
  // When nobody asks for a name, the queue is called "Quillon " followed by the binding reference.
  EXPECT_EQ(first[0].queue_name, std::string("Quillon ") + kRef);
  EXPECT_EQ(first[0].seen_at, "2026-12-16T09:30:00.25Z");
  // One call for three devices: the dropped ones get no queue either.
  EXPECT_EQ(io_.Calls(Op::kEnsureQueue), 1);

  // A minute later only seen_at may differ; queue state and name must be carried over, since an
  // upsert replaces every column but the key.
  clock_->Advance(std::chrono::minutes(1));
  auto second = DiscoverUSB();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].queue_state, "queue_ready");
  EXPECT_EQ(second[0].queue_name, first[0].queue_name);
  EXPECT_EQ(second[0].seen_at, "2026-12-16T09:31:00.25Z");
  EXPECT_EQ(io_.Calls(Op::kEnsureQueue), 1);  // a ready queue is trusted
  EXPECT_EQ(Count("SELECT count(*) FROM discovered_devices"), 1);
  EXPECT_NE(Line("quillon discovery completed").find("result=success device_count=1"), std::string::npos);
}

// A failed queue does not lose the printer: it is listed and stored as unconfigured, and that
// state makes the next discovery try again.
TEST_F(ServiceTest, APrinterWhoseQueueCouldNotBeMadeIsKeptUnconfiguredAndTriedAgain) {
  io_.SetDevices({Printer()});
  io_.FailWith(Op::kEnsureQueue, kAccessDenied);
  auto first = DiscoverUSB();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].queue_state, "unconfigured");
  EXPECT_EQ(first[0].queue_name, "");
  EXPECT_EQ(Line("quillon auto queue ensure failed"),
            std::string("WARN quillon auto queue ensure failed operation=adapter.discover action=queue.ensure "
                        "result=failed error_code=access_denied binding_ref=") + kRef + "\n");
  EXPECT_EQ(Count("SELECT count(*) FROM discovered_devices WHERE queue_state = 'unconfigured'"), 1);

  // An empty optional clears the injected failure.
  io_.FailWith(Op::kEnsureQueue, std::nullopt);
  EXPECT_EQ(DiscoverUSB()[0].queue_state, "queue_ready");
  // Failed calls count too: one refused and one that worked.
  EXPECT_EQ(io_.Calls(Op::kEnsureQueue), 2);
}

// The answer is a plain list with no room for an error, so the cause shows only in the log. The
// wrapped error still gives its code.
TEST_F(ServiceTest, AFailedScanAnswersAnEmptyList) {
  io_.FailWith(Op::kDiscoverUSB, ::platform::Error::Wrap(kAccessDenied, "enumerate: "));
  EXPECT_TRUE(DiscoverUSB().empty());
  EXPECT_NE(Line("quillon discovery failed").find("result=failed error_code=access_denied"), std::string::npos);
}

TEST_F(ServiceTest, EnsureQueueNeedsAKnownPrinterAndPassesTheNamesAskedFor) {
  // No discovery has run yet, so the store has no row for this reference.
  EXPECT_EQ(service_->EnsureQueue(ctx_, {.binding_ref = kRef}).ToJSON().dump(),
            R"({"status":"failed","error_code":"printer_offline"})");

  io_.SetDevices({Printer()});
  // Makes the discovery store the printer without a queue, the state the following requests start
  // from.
  io_.FailWith(Op::kEnsureQueue, kIOError);
  (void)DiscoverUSB();  // stored, still unconfigured
  // A code other than the discovery's io_error proves that the answer comes from this request's
  // own call.
  io_.FailWith(Op::kEnsureQueue, kQueuePaused);
  EXPECT_EQ(service_->EnsureQueue(ctx_, {.binding_ref = kRef}).error_code, "queue_paused");

  io_.FailWith(Op::kEnsureQueue, std::nullopt);
  // The leading space must be trimmed for the stored row to be found. The names are passed on to
  // the port instead of the default one.
  auto ready = service_->EnsureQueue(ctx_, {.binding_ref = std::string(" ") + kRef, .queue_name = "Counter", .driver_name = "Generic"});
  EXPECT_EQ(ready.ToJSON().dump(), R"({"status":"ready"})");
  EXPECT_EQ(io_.LastOptions().queue_name, "Counter");
  EXPECT_EQ(io_.LastOptions().driver_name, "Generic");
  auto stored = store_->GetDiscoveredDevice(ctx_, kRef);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->queue_state, "queue_ready");
  EXPECT_EQ(stored->queue_name, "Counter");
  // The clock has not moved, so this shows that the update kept a time at all, not which call
  // wrote it.
  EXPECT_EQ(stored->seen_at, "2026-12-16T09:30:00.25Z");
  EXPECT_NE(Line("quillon queue ensure started")
                .find("binding_ref=" + std::string(kRef) +
                      " stored_queue_state=unconfigured queue_name_provided=true driver_name_provided=true"),
            std::string::npos);

  // The printer is still in the file, so "unknown" comes from the absent port and not from a
  // failed lookup.
  Restart(/*with_io=*/false);
  EXPECT_EQ(service_->EnsureQueue(ctx_, {.binding_ref = kRef}).error_code, "unknown");
}

TEST_F(ServiceTest, UpdateQueueRenamesAndRecordsTheNewName) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  EXPECT_EQ(service_->UpdateQueue(ctx_, {.binding_ref = "usb:other"}).error_code, "printer_offline");
  // Names no current queue, yet the rename reaches the printer's queue: the binding alone is
  // enough.
  auto updated = service_->UpdateQueue(ctx_, {.binding_ref = kRef, .new_queue_name = "Bar printer"});
  EXPECT_EQ(updated.ToJSON().dump(), R"({"status":"updated"})");
  EXPECT_EQ(store_->GetDiscoveredDevice(ctx_, kRef)->queue_name, "Bar printer");
  EXPECT_TRUE(io_.Queues().contains("Bar printer"));
  // The printer is known here, but the queue named in the request does not exist; that too is
  // answered as printer_offline.
  EXPECT_EQ(service_->UpdateQueue(ctx_, {.binding_ref = kRef, .queue_name = "Gone"}).error_code, "printer_offline");

  Restart(/*with_io=*/false);
  EXPECT_EQ(service_->UpdateQueue(ctx_, {.binding_ref = kRef}).error_code, "unknown");
}

// Two kinds of miss are told apart: a request with neither field fails, while one that names
// something unknown is answered not_found. Only the real deletion may change the stored printer.
TEST_F(ServiceTest, DeleteQueueAnswers) {
  struct Case {
    const char* name;
    agentlink::QueueDeletePayload req;
    const char* want;
    const char* stored_state;  // of the printer afterwards
  };
  const Case cases[] = {
      {"only the binding", {.binding_ref = kRef}, R"({"status":"deleted"})", "unconfigured"},
      {"neither field", {}, R"({"status":"failed","error_code":"printer_offline"})", "queue_ready"},
      {"unknown binding", {.binding_ref = "usb:nobody"}, R"({"status":"not_found"})", "queue_ready"},
      {"no such queue", {.queue_name = "Nowhere"}, R"({"status":"not_found"})", "queue_ready"},
  };
  // Each case needs a ready queue. The first one deletes it and leaves the printer unconfigured,
  // so the discovery at the top of the next round builds it again.
  for (const auto& c : cases) {
    io_.SetDevices({Printer()});
    ASSERT_EQ(DiscoverUSB()[0].queue_state, "queue_ready") << c.name;
    EXPECT_EQ(service_->DeleteQueue(ctx_, c.req).ToJSON().dump(), c.want) << c.name;
    auto stored = store_->GetDiscoveredDevice(ctx_, kRef);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->queue_state, c.stored_state) << c.name;
    // After a deletion the name must go along with the state, and the port must have no queue
    // left.
    if (std::string(c.stored_state) == "unconfigured") {
      EXPECT_EQ(stored->queue_name, "") << c.name;
      EXPECT_TRUE(io_.Queues().empty()) << c.name;
    }
  }
}

// The store follows the device: as long as the port has not deleted the queue, the row stays ready
// and a later delete can still find it.
TEST_F(ServiceTest, APortFailureOnDeleteLeavesTheStoreAlone) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  io_.FailWith(Op::kDeleteQueue, kAccessDenied);
  EXPECT_EQ(service_->DeleteQueue(ctx_, {.binding_ref = kRef}).error_code, "access_denied");
  EXPECT_EQ(store_->GetDiscoveredDevice(ctx_, kRef)->queue_state, "queue_ready");
  // The value is quoted in the log because the queue name contains a space.
  EXPECT_NE(Line("quillon queue delete failed").find("queue_name=\"Quillon " + std::string(kRef) + "\""),
            std::string::npos);
}

// These requests are refused before an attempt is recorded, unlike the failures in the next test.
// No discovery has run either, so a lookup would have answered printer_offline instead of the
// codes expected here.
TEST_F(ServiceTest, RejectedSendsAreAnsweredAndStoreNothing) {
  struct Case {
    const char* name;
    agentlink::PrintSendPayload req;
    const char* code;
    const char* log;
  };
  // Valid apart from the transport, whose comparison is case-sensitive.
  auto upper = Send("job-1");
  upper.transport = "USB";
  // Three spaces trim to nothing, which leaves no key to store the job under.
  auto blank_job = Send("   ");
  const Case cases[] = {
      {"transport in capitals", upper, "unsupported_format", "error_code=unsupported_format transport=USB"},
      {"blank job id", blank_job, "unknown", "error_code=unknown binding_ref=usb:0416:5011:00000000000000a1 job_id_present=false"},
  };
  for (const auto& c : cases) {
    auto got = service_->SendPrint(ctx_, "msg-1", c.req);
    EXPECT_EQ(got.status, "failed") << c.name;
    EXPECT_EQ(got.error_code, c.code) << c.name;
    EXPECT_NE(sink_->Lines().back().find(c.log), std::string::npos) << c.name << ": " << sink_->Lines().back();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM print_send_state"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM print_send_audit"), 0);
}

// Once a job id is accepted, each failure leaves a failed state and one audit row, whether it
// arises before the port is called or in it.
TEST_F(ServiceTest, FailedSendsRecordOneFailedAttempt) {
  struct Case {
    const char* name;
    // Left empty in the cases where only the port misbehaves; calling an empty std::function would
    // throw, hence the test before the call.
    std::function<void(agentlink::PrintSendPayload&)> change;
    std::optional<::platform::Error> port_error;
    const char* code;
  };
  // The first two cases inject no port error, so their failure has to come from the lookup and
  // from decoding: '*' is not in the base64 alphabet.
  const Case cases[] = {
      {"unknown binding", [](auto& r) { r.binding_ref = "usb:nobody"; }, std::nullopt, "printer_offline"},
      {"bad base64", [](auto& r) { r.payload_base64 = "G0Bo*GVsbG8="; }, std::nullopt, "unsupported_format"},
      {"port offline", {}, kPrinterOffline, "printer_offline"},
      {"port paused", {}, kQueuePaused, "queue_paused"},
      {"port time-out", {}, ::platform::Error::Wrap(kIOError, "write: "), "io_error"},
  };
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  int n = 0;
  for (const auto& c : cases) {
    // A job id of its own for each case, job-1 to job-5, keeps the audit count at exactly 1.
    std::string job = "job-" + std::to_string(++n);
    auto req = Send(job);
    if (c.change) c.change(req);
    // Also clears the failure of the previous case when this one has none.
    io_.FailWith(Op::kWriteRawUSB, c.port_error);
    auto got = service_->SendPrint(ctx_, "msg-" + job, req);
    EXPECT_EQ(got.ToJSON().dump(), std::string(R"({"status":"failed","error_code":")") + c.code + "\"}") << c.name;
    EXPECT_EQ(Count("SELECT count(*) FROM print_send_audit WHERE job_id = '" + job + "' AND status = 'failed' AND "
                    "error_code = '" + c.code + "' AND msg_id = 'msg-" + job + "'"),
              1)
        << c.name;
    EXPECT_EQ(store_->GetPrintSendState(ctx_, job)->status, "failed") << c.name;
  }
  // The fake lists only writes that succeeded; refused ones show up in Calls alone.
  EXPECT_TRUE(io_.Writes().empty());
}

// A job stored as sent is answered "sent" again without being written, and that knowledge has to
// come from the file.
TEST_F(ServiceTest, AJobIsPrintedOnceHoweverOftenAndAcrossRestarts) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  for (int i = 1; i <= 3; ++i) {
    // The padded id is stored as "job-7"; without trimming, the lookups below would miss it.
    auto got = service_->SendPrint(ctx_, "msg-" + std::to_string(i), Send(" job-7 "));
    EXPECT_EQ(got.ToJSON().dump(), R"({"status":"sent"})") << i;
    // The second and third sends each meet a new service that knows the job only from the store.
    Restart();
  }
  // The port is the same throughout, so this one write covers all three sends.
  ASSERT_EQ(io_.Writes().size(), 1u);
  EXPECT_EQ(io_.Writes()[0].bytes, "\x1b@hello");
  EXPECT_EQ(io_.Writes()[0].device_path, "/dev/usb/lp0");
  EXPECT_EQ(io_.Writes()[0].limit, std::chrono::milliseconds(2000));
  auto state = store_->GetPrintSendState(ctx_, "job-7");
  ASSERT_TRUE(state);
  // Repeats that print nothing are counted as attempts as well: three sends give 3 here and three
  // audit rows, against one write.
  EXPECT_EQ(state->attempts, 3);
  EXPECT_EQ(state->first_msg_id, "msg-1");
  EXPECT_EQ(state->last_msg_id, "msg-3");
  EXPECT_EQ(Count("SELECT count(*) FROM print_send_audit WHERE job_id = 'job-7' AND status = 'sent'"), 3);
  EXPECT_NE(Line("quillon print send deduplicated")
                .find("result=deduplicated binding_ref=" + std::string(kRef) + " job_id_present=true"),
            std::string::npos);
}

// Only a sent job is held back. A failed one goes to the port again, so of two calls one is a
// successful write, and both count as attempts.
TEST_F(ServiceTest, AJobThatFailedBeforeIsPrintedAgain) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  io_.FailWith(Op::kWriteRawUSB, kIOError);
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-1", Send("job-1")).status, "failed");
  io_.FailWith(Op::kWriteRawUSB, std::nullopt);
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-2", Send("job-1")).status, "sent");
  EXPECT_EQ(io_.Writes().size(), 1u);
  EXPECT_EQ(io_.Calls(Op::kWriteRawUSB), 2);
  EXPECT_EQ(store_->GetPrintSendState(ctx_, "job-1")->attempts, 2);
}

TEST_F(ServiceTest, NoTimeLimitMeansFiveSecondsAndAnEmptyPrintTouchesNoDevice) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  auto req = Send("job-1");
  // Zero means no limit was given; the port must then get 5000 ms.
  req.timeout_ms = 0;
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-1", req).status, "sent");
  ASSERT_EQ(io_.Writes().size(), 1u);
  EXPECT_EQ(io_.Writes()[0].limit, std::chrono::milliseconds(5000));
  EXPECT_EQ(Line("quillon print send completed"),
            std::string("INFO quillon print send completed operation=adapter.print action=print.send result=success "
                        "binding_ref=") + kRef + " job_id_present=true payload_bytes=7 timeout_ms=5000\n");

  // An empty payload is answered and recorded as sent without reaching the port, so the call count
  // stays at 1 from the first job.
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-2", Send("job-2", "")).status, "sent");
  EXPECT_EQ(io_.Calls(Op::kWriteRawUSB), 1);
  EXPECT_EQ(store_->GetPrintSendState(ctx_, "job-2")->status, "sent");
}

// Every request's device work ends within a limit of its own, so the answer
// reaches corvane before it stops waiting; a hostile timeout_ms is cut first.
TEST_F(ServiceTest, DeviceWorkIsBoundedByTheRequestsLimit) {
  using std::chrono::milliseconds;
  io_.SetDevices({Printer()});
  struct Case {
    std::string name;
    std::function<void()> call;
    // The port call whose remaining time is read back after the request.
    Op op;
    milliseconds want;
  };
  // Taken as nanoseconds this still fits a signed 64-bit integer, but with less than a millisecond
  // to spare, so adding it to a present time unclipped could overflow.
  const int64_t huge = 9223372036854;
  const Case cases[] = {
      {"discovery", [&] { (void)service_->Discover(ctx_, {.scan_usb = true, .timeout_ms = 1500}); }, Op::kDiscoverUSB,
       milliseconds(1500)},
      {"discovery without a limit", [&] { (void)DiscoverUSB(); }, Op::kDiscoverUSB, milliseconds(10000)},
      {"discovery with a huge limit", [&] { (void)service_->Discover(ctx_, {.scan_usb = true, .timeout_ms = huge}); },
       Op::kDiscoverUSB, agentlink::kMaxRequestLimit},
      {"queue ensure", [&] { (void)service_->EnsureQueue(ctx_, {.binding_ref = kRef}); }, Op::kEnsureQueue,
       agentlink::kQueueRequestLimit},
      {"queue update", [&] { (void)service_->UpdateQueue(ctx_, {.binding_ref = kRef}); }, Op::kUpdateQueue,
       agentlink::kQueueRequestLimit},
      {"queue delete", [&] { (void)service_->DeleteQueue(ctx_, {.queue_name = "Bar"}); }, Op::kDeleteQueue,
       agentlink::kQueueRequestLimit},
  };
  (void)DiscoverUSB();
  // The discovery just before stores the printer, which the queue requests need in order to reach
  // the port at all.
  for (const auto& c : cases) {
    c.call();
    auto budget = io_.LastBudget(c.op);
    ASSERT_TRUE(budget) << c.name;
    // The budget is what remains when the port is called, so it may be a little under the limit
    // but not over it. For a limit of 1500 ms, values above 500 and up to 1500 pass; the lower
    // bound catches a limit that was set too short.
    EXPECT_LE(*budget, c.want) << c.name;
    EXPECT_GT(*budget, c.want - milliseconds(1000)) << c.name;
  }

  auto req = Send("job-huge");
  req.timeout_ms = huge;
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-1", req).status, "sent");
  ASSERT_EQ(io_.Writes().size(), 1u);
  // A write gets its limit as an argument, so the cut value can be compared exactly.
  EXPECT_EQ(io_.Writes()[0].limit, agentlink::kMaxRequestLimit);
}

TEST_F(ServiceTest, WithoutDevicesAPrintIsAnsweredUnknown) {
  io_.SetDevices({Printer()});
  (void)DiscoverUSB();
  // The printer is stored beforehand, so only the absent port can explain the answer.
  Restart(/*with_io=*/false);
  EXPECT_EQ(service_->SendPrint(ctx_, "msg-1", Send("job-1")).error_code, "unknown");
  // Unlike a rejected request, this one has passed the checks and is recorded as a failed attempt.
  EXPECT_EQ(store_->GetPrintSendState(ctx_, "job-1")->error_code, "unknown");
}

}  // namespace
}  // namespace quillon::service
