// Test fixture of the sync sender: the real outbox over a temp-file database
// on a fake clock, the outbox port the facade would give, and a loopback-free
// fake cloud that answers through the same ack checks as the real client.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/shared/outbox_service.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/syncsender/ack.h"
#include "tarvos/internal/pos/app/syncsender/worker.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::syncsender::testing {

namespace clock = ::platform::clock;
using namespace std::chrono_literals;

// The outbox port over the application's outbox service, counting marks.
class StoreOutbox : public OutboxService {
 public:
  // Keeps only a reference, so the service must outlive this port; the fixture declares outbox_
  // before port_, which makes port_ go first at teardown.
  explicit StoreOutbox(shared::OutboxService& outbox) : outbox_(outbox) {}
  Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                              std::string_view locked_by) override {
    return outbox_.ClaimPendingOutbox(ctx, limit, locked_by);
  }
  Result<sync::SyncStatus> GetSyncStatus(const Context& ctx) override { return outbox_.GetSyncStatus(ctx); }
  Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to) override {
    return outbox_.CountPendingOutbox(ctx, up_to);
  }
  Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error) override {
    return outbox_.MarkOutboxRetryableFailure(ctx, id, error);
  }
  // The count rises only after the service reports success, so a failed mark leaves no trace and a
  // count of 2 means the same row was really marked twice.
  Status MarkOutboxSent(const Context& ctx, std::string_view id) override {
    Status st = outbox_.MarkOutboxSent(ctx, id);
    if (st) {
      std::lock_guard lock(mu_);
      ++sent_marks_[std::string(id)];
    }
    return st;
  }
  // Overrides the one-by-one fallback of the port, so the ids reach the service in a single call.
  // On success the ids {a, b} add one to sent_batches_ and one to the count of each id; on failure
  // nothing is counted, as none of the batch may be taken for sent.
  Status MarkOutboxSentMany(const Context& ctx, const std::vector<std::string>& ids) override {
    Status st = outbox_.MarkOutboxSentMany(ctx, ids);
    if (st) {
      std::lock_guard lock(mu_);
      ++sent_batches_;
      for (const auto& id : ids) ++sent_marks_[id];
    }
    return st;
  }
  Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx, clock::TimePoint stale_before) override {
    return outbox_.ReclaimStaleProcessingOutbox(ctx, stale_before);
  }
  Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view locked_by) override {
    return outbox_.ReleaseProcessingOutbox(ctx, locked_by);
  }
  Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view reason) override {
    return outbox_.SuspendOutboxMessage(ctx, id, reason);
  }
  // Returns a copy taken under the lock, so a test can look through it while a worker on another
  // thread goes on marking.
  std::map<std::string, int> SentMarks() const {
    std::lock_guard lock(mu_);
    return sent_marks_;
  }
  // Calls that marked a whole batch at once.
  int SentBatches() const {
    std::lock_guard lock(mu_);
    return sent_batches_;
  }

 private:
  shared::OutboxService& outbox_;
  // Mutable so that the const getters can lock it; it guards the two counters below and is not
  // held during the service call.
  mutable std::mutex mu_;
  std::map<std::string, int> sent_marks_;
  int sent_batches_ = 0;
};

// One answer of the fake cloud: an HTTP status and body, a transport error,
// or a stall until the caller's time limit.
struct Answer {
  int status = 200;
  std::string body{};  // empty with 200: a valid ack of the row's event
  // Takes precedence over the other fields: the call fails before the event is recorded, as if the
  // request had never arrived.
  std::optional<std::string> transport_error{};
  // The event is recorded before the wait, so the sender sees a failure for something the cloud
  // already holds.
  bool stall = false;
};

// The cloud side: keeps every event it received by event id (duplicates are
// its to drop) and answers from a script, then with acks.
class FakeCloud : public Sender, public BatchSender {
 public:
  explicit FakeCloud(bool batch = false) : batch_(batch) {}

  // The order of the steps decides what the cloud remembers. A transport error returns before
  // Receive, so the event is not counted; a stall or a 503 comes after it, so a later resend of
  // that row raises its count to 2. Except for transport errors, the answer goes through
  // CheckSingleAnswer or ends in the stall.
  Status Send(const Context& ctx, const sync::OutboxMessage& row) override {
    Answer answer = Next();
    std::string event_id = EventID(row);
    if (answer.transport_error) return ::platform::Fail(*answer.transport_error);
    Receive(row, event_id);
    if (answer.stall) return Stall(ctx);
    // Only a 200 without a body gets a generated ack; a scripted body is passed on as it is, which
    // lets a test send a malformed or mismatched one.
    if (answer.status == 200 && answer.body.empty()) answer.body = R"({"status":"accepted","event_id":")" + event_id + "\"}";
    return CheckSingleAnswer(answer.status, answer.body, row);
  }

  // One scripted answer covers the whole batch, however many rows it has. The rows are all
  // recorded before a stall or a bad status takes effect, so a failed batch still counts as
  // received.
  Result<std::vector<BatchSendResult>> SendBatch(const Context& ctx,
                                                 const std::vector<sync::OutboxMessage>& rows) override {
    Answer answer = Next();
    if (answer.transport_error) return ::platform::Fail(*answer.transport_error);
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string event_id = EventID(rows[i]);
      Receive(rows[i], event_id);
      // The index is the row's position in this request, which ties the ack to its row along with
      // the event id.
      items.push_back({{"index", i}, {"status", "accepted"}, {"ack", {{"status", "accepted"}, {"event_id", event_id}}}});
    }
    if (answer.stall) {
      Status st = Stall(ctx);
      return ::platform::Fail(st.error());
    }
    if (answer.status == 200 && answer.body.empty()) {
      // Every ack twice: the row's state must not move twice.
      nlohmann::json twice = items;
      // Appends to a copy, because growing the array being iterated would invalidate the loop. Two
      // rows give acks with the indexes 0, 1, 0, 1.
      for (auto& item : items) twice.push_back(item);
      answer.body = nlohmann::json{{"status", "ok"}, {"items", twice}}.dump();
    }
    return CheckBatchAnswer(answer.status, answer.body, rows);
  }

  // Adds to the end of what is still unanswered, so several calls queue up one after another.
  void Script(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), answers.begin(), answers.end());
  }
  // How often each event id arrived, and the row ids it came under.
  std::map<std::string, int> Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::map<std::string, std::string> EventOfRow() const {
    std::lock_guard lock(mu_);
    return event_of_row_;
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool batch_;

 private:
  // Counts each call, including those that end in a transport error. Once the script is used up it
  // returns the default answer, a 200 with an empty body, which the callers turn into valid acks.
  Answer Next() {
    std::lock_guard lock(mu_);
    ++calls_;
    if (script_.empty()) return {};
    Answer a = script_.front();
    script_.pop_front();
    return a;
  }
  // Parsing runs with exceptions off: a malformed payload gives a discarded value, which is not an
  // object, and so an empty id. An event_id that is present must be a string, or get throws.
  static std::string EventID(const sync::OutboxMessage& row) {
    auto j = nlohmann::json::parse(row.payload_json, nullptr, false);
    return j.is_object() && j.contains("event_id") ? j["event_id"].get<std::string>() : "";
  }
  void Receive(const sync::OutboxMessage& row, const std::string& event_id) {
    std::lock_guard lock(mu_);
    ++received_[event_id];
    auto [it, fresh] = event_of_row_.emplace(row.id, event_id);
    // The first event id of a row is kept. If r1 came with e1 and then comes with e2, its entry
    // becomes "CHANGED:e2", which equals no plain id, so a test comparing them fails even if e1
    // returns later.
    if (!fresh && it->second != event_id) it->second = "CHANGED:" + event_id;
  }
  // Nothing notifies the condition variable and the predicate stays false, so the wait ends only
  // with the context. The caller must therefore pass one with a deadline or one that gets
  // cancelled; its error is then the result.
  static Status Stall(const Context& ctx) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    ctx.Wait(lock, cv, [] { return false; });
    return ::platform::Fail(*ctx.Err());
  }

  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::map<std::string, int> received_;
  std::map<std::string, std::string> event_of_row_;
  int calls_ = 0;
};

// A fake cloud that offers only the single send.
class SingleCloud final : public Sender {
 public:
  // Because the class does not derive from BatchSender, the worker's cast to it fails and several
  // kept rows go out one at a time. Script and counts stay those of the wrapped cloud, which must
  // outlive it.
  explicit SingleCloud(FakeCloud& cloud) : cloud_(cloud) {}
  Status Send(const Context& ctx, const sync::OutboxMessage& row) override { return cloud_.Send(ctx, row); }

 private:
  FakeCloud& cloud_;
};

class SenderFixture : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // lines below would use a repository that may not exist.
    if (HasFatalFailure()) return;
    clock_->Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    outbox_ = std::make_unique<shared::OutboxService>(*repo_, *repo_, *tx_, *clock_);
    port_ = std::make_unique<StoreOutbox>(*outbox_);
  }

  Config FastConfig() {
    Config c;
    c.worker_id = "sender-a";
    // A stalled answer lasts until the caller's time limit, so a short one keeps tests with many
    // stalls quick.
    c.send_timeout = 50ms;
    return c;
  }
  // Without a state service the worker cannot take the exchange path. Seams set by the test are
  // kept and only missing clocks are filled in. The steady seam captures the fixture, so the
  // worker must not outlive it.
  std::unique_ptr<Worker> NewWorker(Sender& sender, Config c, ExchangeStateService* state = nullptr,
                                    Seams seams = {}) {
    if (!seams.clock) seams.clock = clock_;
    if (!seams.steady) seams.steady = [this] { return steady_now_; };
    return std::make_unique<Worker>(*port_, state, sender, std::move(c), nullptr, std::move(seams));
  }

  // Commits one event as a sale would, with the origin given.
  std::string Write(std::string event_type, std::string origin = "edge_device") {
    shared::OutboxWrite write;
    write.meta.device_id = "node-1";
    write.meta.client_device_id = "pos-1";
    write.meta.origin = std::move(origin);
    write.aggregate_type = "Order";
    // The counter makes the aggregate id unique within the test (o-1, o-2 and so on), which is how
    // the new row is found again below.
    write.aggregate_id = "o-" + std::to_string(++written_);
    write.event_type = std::move(event_type);
    write.payload = ::tarvos::pos::domain::wire::Json::object();
    Status st = tx_->WithinTx(ctx_, [&](const Context& c) {
      return shared::WriteOutbox(c, *repo_, *repo_, ids_, *clock_, write);
    });
    EXPECT_TRUE(st) << st.error().Text();
    // The write does not hand back the row id, so it is looked up by aggregate id among at most
    // 500 listed rows; with no match the result is an empty string.
    auto rows = repo_->ListOutbox(ctx_, 500);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      if (row.aggregate_id == write.aggregate_id) return row.id;
    }
    return "";
  }
  sync::OutboxMessage Row(const std::string& id) {
    auto row = repo_->GetOutboxByID(ctx_, id);
    EXPECT_TRUE(row) << id;
    // A failed lookup is recorded as a test failure, and the empty row lets the test go on without
    // reading a missing value.
    return row ? *row : sync::OutboxMessage{};
  }
  std::vector<sync::OutboxMessage> Rows() {
    auto rows = repo_->ListOutbox(ctx_, 500);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<sync::OutboxMessage>{};
  }

  // Time passes on the wall clock and on the steady one that paces pulls.
  void Elapse(Duration d) {
    // Both clocks must move together when pulls matter: advancing clock_ alone ages leases but
    // leaves AllowEmptyExchangePull seeing no time pass.
    clock_->Advance(d);
    steady_now_ += d;
  }

  std::shared_ptr<clock::FakeClock> clock_ = std::make_shared<clock::FakeClock>();
  SteadyTime steady_now_{};
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<shared::OutboxService> outbox_;
  std::unique_ptr<StoreOutbox> port_;
  // Atomic because Write may run on a writer thread while the test's main thread drives the
  // worker.
  std::atomic<int> written_{0};
};

}  // namespace tarvos::pos::app::syncsender::testing
