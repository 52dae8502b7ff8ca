// A week offline: terminals sell until the outbox holds N pending events
// (through corvane's own routes, as sales write them), then the cloud comes
// back as a loopback fake that acknowledges at once (its record of requests
// emptied before each drain). Drains of the same rows to the same fake
// follow, all while 20 terminals sell at a steady pace:
// a bare libcurl client posting pre-built bodies of the batches; the bare
// drain, the least any drain must do per batch (read the batch's envelopes on
// a reader, splice them into a body, post it on a kept connection, read the
// acks of the answer, mark the accepted rows sent in one write transaction;
// the rows go back to pending after it); the same bare drain taking each
// batch under a lease in a write transaction instead of reading it (the
// least a drain of a leased queue must do); and corvane's sync sender (built
// as start-up builds it, with the configuration defaults). The drains take
// three turns each, in turn. Prints the four rates, the sender's ratio against
// the three baselines, and the sales' p99 during the catch-up against the
// same load without it, right after.
//
//   build/bench/offline_drain [--events N] [--terminals T] [--sale-every-ms M] [--path exchange|batch] [--steps]
//
// The sender's rate is taken until the backlog is down to the emergency
// threshold: the last rows below it go with the next poll, as the loop waits
// its interval then.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "bench/statement_profile.h"
#include "platform/config/source.h"
#include "platform/context/context.h"
#include "tarvos/cmd/corvane/settings.h"
#include "tarvos/cmd/corvane/sync_sender.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/domain/device/provisioning.h"
#include "tarvos/internal/pos/infra/cloudsync/client.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/platform/tx/tx.h"

namespace {

using bench::Clock;
using bench::Corvane;
using bench::Fail;
using bench::Series;
using bench::SettleLog;
using bench::Terminal;
namespace corvane = ::tarvos::cmd::corvane;
namespace cloudsync = ::tarvos::pos::infra::cloudsync;
namespace sync = ::tarvos::pos::domain::sync;

constexpr const char* kNodeToken = "bench-node-token";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Terminals that sell whole sales, each starting one every period (at once
// when a sale took longer). Latencies go to the phase that is current when
// the sale ends; phase 0 records nothing.
class Sellers {
 public:
  static constexpr int kPhases = 5;

  Sellers(std::vector<std::unique_ptr<Terminal>>& terminals, std::chrono::milliseconds period)
      : per_(terminals.size()) {
    for (size_t i = 0; i < terminals.size(); ++i) {
      threads_.emplace_back([this, &terminal = *terminals[i], period, i, n = terminals.size()] {
        // Each terminal keeps its own place in the period, spread over it.
        const auto offset = period * i / n;
        std::this_thread::sleep_for(offset);
        auto next = Clock::now();
        bool was_flat_out = false;
        while (!stop_) {
          const bool flat_out = flat_out_.load();
          // Flat out leaves every terminal in step with the others; the pace
          // takes them back to their places, or it would sell in bursts.
          if (was_flat_out && !flat_out) next = Clock::time_point(Clock::duration(paced_since_.load())) + offset;
          was_flat_out = flat_out;
          if (!flat_out) std::this_thread::sleep_until(next);
          const auto started = Clock::now();
          std::array<Series, 4> commands{};
          auto& [create, line, precheck, payment] = commands;
          const bool sold = terminal.Sale(create, line, precheck, payment);
          const int phase = phase_.load();
          if (phase > 0) {
            Recorded& r = per_[i][phase];
            if (sold) {
              r.sale.Add(started);
              for (size_t k = 0; k < commands.size(); ++k) {
                r.command.Merge(commands[k]);
                r.kinds[k].Merge(commands[k]);
              }
            } else {
              ++r.failed;
            }
          }
          // The next one a period on, at once when this one took longer.
          next = std::max(next + period, Clock::now());
        }
      });
    }
  }
  ~Sellers() { Stop(); }

  void SetPhase(int phase) { phase_ = phase; }
  // Every terminal sells as fast as it can (to fill the outbox).
  void FlatOut(bool on) {
    if (!on) paced_since_ = Clock::now().time_since_epoch().count();
    flat_out_ = on;
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  struct Recorded {
    Series sale, command;
    std::array<Series, 4> kinds{};  // create, line, precheck, payment
    size_t failed = 0;
  };
  Recorded Of(int phase) {
    Recorded all;
    for (auto& p : per_) {
      all.sale.Merge(p[phase].sale);
      all.command.Merge(p[phase].command);
      for (size_t k = 0; k < all.kinds.size(); ++k) all.kinds[k].Merge(p[phase].kinds[k]);
      all.failed += p[phase].failed;
    }
    return all;
  }

 private:
  std::vector<std::array<Recorded, kPhases>> per_;
  std::vector<std::thread> threads_;
  std::atomic<int> phase_{0};
  std::atomic<bool> flat_out_{false};
  std::atomic<Clock::rep> paced_since_{0};
  std::atomic<bool> stop_{false};
};

int64_t Count(::platform::sqlite::Database& db, const std::string& sql, std::initializer_list<platform::sqlite::Arg> args = {}) {
  int64_t n = -1;
  if (!db.QueryRow(platform::Context::Background(), sql, args).Scan(n)) return -1;
  return n;
}

struct PendingRow {
  std::string id, payload;
};

std::vector<PendingRow> PendingRows(::platform::sqlite::Database& db) {
  std::vector<PendingRow> out;
  auto rows = db.Query(platform::Context::Background(),
                       "SELECT id, payload_json FROM pos_sync_outbox WHERE status = 'pending' ORDER BY sequence_no", {});
  if (!rows) return out;
  while (rows->Next()) {
    PendingRow row;
    if (rows->Scan(row.id, row.payload)) out.push_back(std::move(row));
  }
  return out;
}

// The request bodies of the sender's path for the rows, batch by batch.
// An exchange request of this node with no events yet.
sync::SyncExchangeRequest RequestHead(const sync::SyncExchangeState& state, const std::string& version) {
  sync::SyncExchangeRequest head;
  head.protocol_version = std::string(sync::kSyncExchangeProtocolVersion);
  head.node_device_id = state.node_device_id;
  head.restaurant_id = state.restaurant_id;
  head.streams = state.streams;
  head.edge_app_version = version;
  return head;
}

std::vector<std::string> Bodies(const std::vector<PendingRow>& rows, size_t batch, bool exchange,
                                const sync::SyncExchangeState& state, const std::string& version) {
  std::vector<std::string> bodies;
  for (size_t at = 0; at < rows.size(); at += batch) {
    const size_t end = std::min(rows.size(), at + batch);
    if (exchange) {
      sync::SyncExchangeRequest request = RequestHead(state, version);
      for (size_t i = at; i < end; ++i) request.edge_events.push_back({rows[i].id, {rows[i].payload}});
      bodies.push_back(::tarvos::pos::domain::wire::Marshal(request.ToJSON()));
    } else {
      std::string body = R"({"items":[)";
      for (size_t i = at; i < end; ++i) body += (i > at ? "," : "") + rows[i].payload;
      bodies.push_back(body + "]}");
    }
  }
  return bodies;
}

size_t Collect(char* data, size_t size, size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, size * n);
  return size * n;
}

// With --steps: the sender's ports wrapped to time each call, so a run shows
// where a batch's time goes (the wrapping itself costs well under a
// microsecond a call).
class StepTimes {
 public:
  template <class F>
  auto Time(const char* step, F&& f) {
    const auto began = Clock::now();
    auto result = f();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    std::lock_guard lock(mu_);
    auto& [total, calls] = steps_[step];
    total += ms;
    ++calls;
    return result;
  }
  void Print(const char* who, int64_t batches) {
    std::lock_guard lock(mu_);
    std::printf("%s steps, ms per batch (%lld batches):", who, static_cast<long long>(batches));
    for (const auto& [step, t] : steps_) std::printf(" %s %.3f (%lld calls)", step.c_str(), t.first / std::max<int64_t>(batches, 1), static_cast<long long>(t.second));
    std::printf("\n");
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<double, int64_t>> steps_;
};

// One keep-alive libcurl handle; each post must be answered 200.
class KeptPost {
 public:
  KeptPost(const std::string& url, bool bearer) : curl_(curl_easy_init()) {
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before each larger body.
    headers_ = curl_slist_append(headers_, "Expect:");
    if (bearer) headers_ = curl_slist_append(headers_, (std::string("Authorization: Bearer ") + kNodeToken).c_str());
    if (!curl_) return;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~KeptPost() {
    curl_slist_free_all(headers_);
    if (curl_) curl_easy_cleanup(curl_);
  }
  KeptPost(const KeptPost&) = delete;
  KeptPost& operator=(const KeptPost&) = delete;

  const std::string& Answer() const { return answer_; }

  bool Post(const std::string& body) {
    if (!curl_) return false;
    answer_.clear();
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long status = 0;
    return curl_easy_perform(curl_) == CURLE_OK &&
           curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

// Every body in turn; false when an answer was not 200.
bool PostAll(const std::string& url, const std::vector<std::string>& bodies, bool bearer) {
  KeptPost post(url, bearer);
  for (const auto& body : bodies) {
    if (!post.Post(body)) return false;
  }
  return true;
}

// The request body around its events: the text before and after the list.
struct BodyFrame {
  std::string before, after;
};

BodyFrame FrameOf(bool exchange, const sync::SyncExchangeState& state, const std::string& version) {
  if (!exchange) return {R"({"items":[)", "]}"};
  const sync::SyncExchangeRequest head = RequestHead(state, version);
  std::string text = ::tarvos::pos::domain::wire::Marshal(head.ToJSON());
  constexpr std::string_view kNoEvents = R"("edge_events":[])";
  const size_t at = text.find(kNoEvents) + kNoEvents.size() - 1;
  return {text.substr(0, at), text.substr(at)};
}

// The bare drain: per batch one read of the next pending rows up to last on a
// reader, their envelopes spliced into the body, one post, the answer's acks
// read, one write transaction marking the accepted rows sent. The number of rows sent; -1 after printing
// why a step failed.
// With lease, the read is a write transaction instead that takes the rows
// under a lease, as the queue's claim must, and hands back their envelopes.
int64_t BareDrain(Corvane& corvane, const std::string& url, bool exchange, const BodyFrame& frame, size_t batch,
                  int64_t last, bool lease, StepTimes* times) {
  auto timed = [times](const char* step, auto&& f) { return times ? times->Time(step, f) : f(); };
  namespace store = ::tarvos::pos::infra::sqlite;
  const auto ctx = platform::Context::Background();
  KeptPost post(url, exchange);
  int64_t after = 0, sent = 0;
  std::vector<std::string> ids;
  std::string body;
  while (true) {
    ids.clear();
    body = frame.before;
    auto splice = [&](std::string id, const std::string& payload) {
      if (exchange) {
        if (!ids.empty()) body += ',';
        body += R"({"client_item_id":)";
        body += ::tarvos::pos::domain::wire::Marshal(::tarvos::pos::domain::wire::Json(id));
        body += R"(,"payload":)";
        body += payload;
        body += '}';
      } else {
        if (!ids.empty()) body += ',';
        body += payload;
      }
      ids.push_back(std::move(id));
    };
    auto read = lease ? timed("lease", [&]() -> platform::Status {
      const std::string now = store::DBTime(::platform::clock::SystemClock().Now());
      struct Taken {
        int64_t sequence_no;
        std::string id, payload;
      };
      std::vector<Taken> taken;
      auto claim = [&](const platform::Context& tx_ctx) -> platform::Status {
        auto rows = tarvos::platform::tx::TxFromContext(tx_ctx)->Query(
            tx_ctx,
            "UPDATE pos_sync_outbox SET status = 'processing', locked_at = ?, locked_by = 'bare-drain', updated_at = ? "
            "WHERE rowid IN (SELECT rowid FROM pos_sync_outbox WHERE status = 'pending' AND sequence_no > ? "
            "AND sequence_no <= ? ORDER BY sequence_no LIMIT ? + 0) RETURNING sequence_no, id, payload_json",
            {now, now, after, last, static_cast<int64_t>(batch)});
        if (!rows) return std::unexpected(rows.error());
        while (rows->Next()) {
          Taken t;
          if (auto st = rows->Scan(t.sequence_no, t.id, t.payload); !st) return st;
          taken.push_back(std::move(t));
        }
        return rows->Err();
      };
      if (auto st = corvane.tx().WithinTx(ctx, claim); !st) return st;
      // RETURNING gives no order of its own.
      std::ranges::sort(taken, {}, &Taken::sequence_no);
      for (auto& t : taken) {
        after = t.sequence_no;
        splice(std::move(t.id), t.payload);
      }
      return {};
    }) : timed("read", [&]() -> platform::Status {
      auto rows = corvane.db().Query(ctx,
                                     "SELECT id, payload_json, sequence_no FROM pos_sync_outbox WHERE status = 'pending' "
                                     "AND sequence_no > ? AND sequence_no <= ? ORDER BY sequence_no LIMIT ? + 0",
                                     {after, last, static_cast<int64_t>(batch)});
      if (!rows) return std::unexpected(rows.error());
      std::string id, payload;
      while (rows->Next()) {
        if (auto st = rows->Scan(id, payload, after); !st) return st;
        splice(std::move(id), payload);
      }
      return rows->Err();  // the reader goes back with the cursor, before the post
    });
    if (!read) return Fail("bare drain read: " + read.error().Text()), -1;
    if (ids.empty()) return sent;
    body += frame.after;
    if (!timed("post", [&] { return post.Post(body); })) {
      return Fail("the bare drain got a refusal from the fake cloud"), -1;
    }
    // Only what the cloud says it accepted is sent: an exchange answers by
    // item id, a batch by the item's place in the body.
    std::vector<std::string> accepted;
    const bool read_acks = timed("acks", [&] {
      const auto answer = nlohmann::json::parse(post.Answer(), nullptr, false);
      const auto list = answer.is_object() ? answer.value(exchange ? "edge_acks" : "items", nlohmann::json::array())
                                           : nlohmann::json::array();
      for (const auto& ack : list) {
        if (!ack.is_object() || ack.value("status", "") != "accepted") continue;
        if (exchange) {
          accepted.push_back(ack.value("client_item_id", ""));
        } else if (const size_t at = ack.value("index", ids.size()); at < ids.size()) {
          accepted.push_back(ids[at]);
        }
      }
      return !answer.is_discarded();
    });
    if (!read_acks || accepted.size() != ids.size()) {
      return Fail("the bare drain could not read the cloud's acks"), -1;
    }
    const std::string now = store::DBTime(::platform::clock::SystemClock().Now());
    const std::string keys = store::KeyList(accepted);
    auto mark = [&](const platform::Context& tx_ctx) -> platform::Status {
      auto changed = tarvos::platform::tx::TxFromContext(tx_ctx)->Exec(
          tx_ctx,
          "UPDATE pos_sync_outbox SET status = 'sent', locked_at = NULL, locked_by = NULL, next_retry_at = NULL, "
          "sent_at = ?, updated_at = ? WHERE id IN (SELECT value FROM json_each(?))",
          {now, now, keys});
      if (!changed) return std::unexpected(changed.error());
      return {};
    };
    auto marked = timed("mark", [&] { return corvane.tx().WithinTx(ctx, mark); });
    if (!marked) return Fail("bare drain mark: " + marked.error().Text()), -1;
    sent += static_cast<int64_t>(ids.size());
  }
}

namespace syncsender = ::tarvos::pos::app::syncsender;

class TimedOutbox final : public syncsender::OutboxService, public syncsender::ExchangeStateService {
 public:
  TimedOutbox(::tarvos::pos::app::facade::Service& f, StepTimes& t) : f_(f), t_(t) {}
  platform::Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const platform::Context& ctx, int limit,
                                                                        std::string_view locked_by) override {
    return t_.Time("claim", [&] { return f_.ClaimPendingOutbox(ctx, limit, locked_by); });
  }
  platform::Result<sync::SyncStatus> GetSyncStatus(const platform::Context& ctx) override {
    return t_.Time("status", [&] { return f_.GetSyncStatus(ctx); });
  }
  platform::Result<int64_t> CountPendingOutbox(const platform::Context& ctx, int64_t up_to) override {
    return t_.Time("count", [&] { return f_.CountPendingOutbox(ctx, up_to); });
  }
  platform::Status MarkOutboxRetryableFailure(const platform::Context& ctx, std::string_view id,
                                              std::string_view error) override {
    return t_.Time("retry", [&] { return f_.MarkOutboxRetryableFailure(ctx, id, error); });
  }
  platform::Status MarkOutboxSent(const platform::Context& ctx, std::string_view id) override {
    return t_.Time("mark1", [&] { return f_.MarkOutboxSent(ctx, id); });
  }
  platform::Status MarkOutboxSentMany(const platform::Context& ctx, const std::vector<std::string>& ids) override {
    return t_.Time("mark", [&] { return f_.MarkOutboxSentMany(ctx, ids); });
  }
  platform::Result<int64_t> ReclaimStaleProcessingOutbox(const platform::Context& ctx,
                                                         ::platform::clock::TimePoint stale_before) override {
    return t_.Time("reclaim", [&] { return f_.ReclaimStaleProcessingOutbox(ctx, stale_before); });
  }
  platform::Result<int64_t> ReleaseProcessingOutbox(const platform::Context& ctx, std::string_view locked_by) override {
    return t_.Time("release", [&] { return f_.ReleaseProcessingOutbox(ctx, locked_by); });
  }
  platform::Status SuspendOutboxMessage(const platform::Context& ctx, std::string_view id,
                                        std::string_view reason) override {
    return t_.Time("suspend", [&] { return f_.SuspendOutboxMessage(ctx, id, reason); });
  }
  platform::Result<int64_t> ApplySyncExchangeCloudPackages(const platform::Context& ctx,
                                                           const std::vector<sync::CloudPackage>& packages) override {
    return t_.Time("apply", [&] { return f_.ApplySyncExchangeCloudPackages(ctx, packages); });
  }
  platform::Result<sync::SyncExchangeState> GetSyncExchangeState(const platform::Context& ctx) override {
    return t_.Time("state", [&] { return f_.GetSyncExchangeState(ctx); });
  }
  platform::Status RefreshSyncExchangeState(const platform::Context& ctx) override {
    return t_.Time("refresh", [&] { return f_.RefreshSyncExchangeState(ctx); });
  }

 private:
  ::tarvos::pos::app::facade::Service& f_;
  StepTimes& t_;
};

class TimedSender final : public syncsender::Sender, public syncsender::ExchangeSender {
 public:
  TimedSender(cloudsync::Client& c, StepTimes& t) : c_(c), t_(t) {}
  platform::Status Send(const platform::Context& ctx, const sync::OutboxMessage& row) override {
    return t_.Time("send1", [&] { return c_.Send(ctx, row); });
  }
  platform::Result<syncsender::SyncExchangeResponse> Exchange(const platform::Context& ctx,
                                                              const sync::SyncExchangeRequest& request) override {
    return t_.Time("exchange", [&] { return c_.Exchange(ctx, request); });
  }

 private:
  cloudsync::Client& c_;
  StepTimes& t_;
};

// A node that finished provisioning: the sender takes the exchange path.
bool Provision(Corvane& corvane, const std::string& cloud_url) {
  namespace device = ::tarvos::pos::domain::device;
  device::EdgeProvisioningState row;
  row.id = std::string(device::kProvisioningStateID);
  row.node_device_id = bench::kNode;
  row.cloud_url = cloud_url;
  row.restaurant_id = "rest-demo";
  row.status = std::string(device::kProvisioningPaired);
  row.credentials_token = kNodeToken;
  row.created_at = row.updated_at = ::platform::clock::SystemClock().Now();
  auto st = corvane.repo().UpsertEdgeProvisioningState(platform::Context::Background(), row);
  if (!st) Fail("provision: " + st.error().Text());
  return st.has_value();
}

void PrintSales(const char* name, Sellers::Recorded& r) {
  std::printf("  %-26s sale p50/p90/p99/max %6.2f %6.2f %6.2f %6.2f ms, command p50/p99 %5.2f %6.2f ms (%zu sales%s)\n",
              name, r.sale.Percentile(0.5), r.sale.Percentile(0.9), r.sale.Percentile(0.99), r.sale.Percentile(1.0),
              r.command.Percentile(0.5), r.command.Percentile(0.99), r.sale.ms.size(), r.failed ? ", some failed" : "");
  std::printf("  %-26s p50 create %.2f, line %.2f, precheck %.2f, payment %.2f ms\n", "", r.kinds[0].Percentile(0.5),
              r.kinds[1].Percentile(0.5), r.kinds[2].Percentile(0.5), r.kinds[3].Percentile(0.5));
}

}  // namespace

int main(int argc, char** argv) {
  size_t events = 50'000;
  size_t terminal_count = 20;
  int sale_every_ms = 2000;
  std::string path = "exchange";
  bool steps = false;
  bool statements = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--steps") {
      steps = true;
      continue;
    }
    if (flag == "--statements") {
      statements = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (flag == "--events") events = static_cast<size_t>(std::max(1, std::atoi(value)));
    if (flag == "--terminals") terminal_count = static_cast<size_t>(std::max(1, std::atoi(value)));
    if (flag == "--sale-every-ms") sale_every_ms = std::max(1, std::atoi(value));
    if (flag == "--path") path = value;
  }
  const bool exchange = path == "exchange";
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const auto dir = std::filesystem::temp_directory_path() / ("corvane-offline-bench-" + std::to_string(::getpid()));
  auto corvane = Corvane::Start(dir);
  if (!corvane) return 1;
  std::vector<std::unique_ptr<Terminal>> terminals;
  {
    std::vector<std::string> tables;
    for (size_t i = 0; i < terminal_count; ++i) tables.push_back("bench-table-" + std::to_string(i));
    if (!corvane->AddTables(tables)) return 1;
  }
  for (size_t i = 0; i < terminal_count; ++i) {
    terminals.push_back(std::make_unique<Terminal>(corvane->port(), static_cast<int>(i)));
    if (!terminals.back()->Login()) return 1;
  }
  if (!Corvane::OpenDay(*terminals.front())) return 1;

  cloudsync::testing::FakeCloud cloud;
  auto settings = corvane::ReadSettings(platform::config::Source::FromValues({{"POS_CLOUD_SYNC_URL", cloud.BaseURL()}}),
                                        argv[0]);
  auto cloud_url = tarvos::platform::endpoint::NormalizeHTTPBase(settings.cloud_sync_url);
  if (!cloud_url) return Fail(cloud_url.error().Text());
  if (exchange && !Provision(*corvane, *cloud_url)) return 1;
  auto& db = corvane->db();

  // The week offline: sales as fast as the terminals go, until the backlog is there.
  const auto filling = Clock::now();
  Sellers sellers(terminals, std::chrono::milliseconds(sale_every_ms));
  sellers.FlatOut(true);
  // --statements: the writer's statements in the fill's first seconds beside
  // those of the last phase, when the node holds the whole week.
  bench::StatementProfile early, late;
  if (statements) early.Start(db);
  while (Count(db, "SELECT count(*) FROM pos_sync_outbox WHERE status = 'pending'") < static_cast<int64_t>(events)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Seconds(Clock::now() - filling) > 3) early.Stop();
  }
  early.Stop();
  sellers.FlatOut(false);
  // Rows a sale wrote after this are not part of the backlog.
  const std::vector<PendingRow> backlog = PendingRows(db);
  const double fill_seconds = Seconds(Clock::now() - filling);

  const auto config = corvane::SyncSenderConfig(settings);
  const auto batch = static_cast<size_t>(std::clamp<int64_t>(config.batch_size, 1, 500));
  const int64_t threshold = config.emergency_pending_threshold;
  auto state = corvane->facade().GetSyncExchangeState(platform::Context::Background());
  if (!state) return Fail(state.error().Text());
  auto bodies = Bodies(backlog, batch, exchange, *state, settings.version);
  const std::string endpoint = corvane::SyncEndpoint(*cloud_url);
  const std::string url = exchange ? cloudsync::ExchangeEndpoint(endpoint) : cloudsync::BatchEndpoint(endpoint);
  // The row whose delivery ends the sender's catch-up.
  const int64_t last = Count(db, "SELECT sequence_no FROM pos_sync_outbox WHERE id = ?",
                             {backlog[backlog.size() - std::min<size_t>(backlog.size(), threshold + 1)].id});
  std::printf("offline_drain: %zu events waiting (filled by %zu terminals in %.1f s), %s path, batches of %zu, "
              "%zu terminals selling a sale every %d ms each; %u cores\n",
              backlog.size(), terminal_count, fill_seconds, path.c_str(), batch, terminal_count, sale_every_ms,
              std::thread::hardware_concurrency());

  // Let the paced load settle before anything is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(sale_every_ms));
  sellers.SetPhase(1);
  const auto bare_began = Clock::now();
  if (!PostAll(url, bodies, exchange)) return Fail("the bare client got a refusal from the fake cloud");
  const double bare_seconds = Seconds(Clock::now() - bare_began);
  bodies.clear();

  const int64_t backlog_last = Count(db, "SELECT sequence_no FROM pos_sync_outbox WHERE id = ?", {backlog.back().id});
  sellers.SetPhase(0);
  // The drains take turns, three times each, on the same rows
  // (put back to pending after each), so the machine's drift and what the
  // rows went through fall on all; the rates are pooled over the turns.
  constexpr int kTurns = 3;
  // A bare drain's pooled turns: its time, rows and steps, and the sales phase it records.
  struct Baseline {
    bool lease;
    const char* name;
    int phase;
    StepTimes times{};
    double seconds = 0;
    int64_t sent = 0;
  };
  Baseline plain{false, "bare drain", 2}, leased{true, "leased bare drain", 0};
  StepTimes step_times;
  double sender_seconds = 0;
  auto put_back = [&](int64_t expected) {
    auto reset = db.Exec(platform::Context::Background(),
                         "UPDATE pos_sync_outbox SET status = 'pending', sent_at = NULL, locked_at = NULL, "
                         "locked_by = NULL WHERE status IN ('sent', 'processing', 'pending') AND sequence_no <= ?",
                         {backlog_last});
    return reset && *reset == expected;
  };
  // One turn of a bare drain, its rows put back after it; 0, or the exit code
  // after saying why.
  auto drain_turn = [&](Baseline& b) -> int {
    cloud.Forget();
    sellers.SetPhase(b.phase);
    const auto began = Clock::now();
    const int64_t sent_now = BareDrain(*corvane, url, exchange, FrameOf(exchange, *state, settings.version), batch,
                                       backlog_last, b.lease, steps ? &b.times : nullptr);
    b.seconds += Seconds(Clock::now() - began);
    sellers.SetPhase(0);
    if (sent_now != static_cast<int64_t>(backlog.size())) {
      return sent_now < 0 ? 1 : Fail(std::string("the ") + b.name + " sent " + std::to_string(sent_now) + " rows");
    }
    b.sent += sent_now;
    if (!put_back(sent_now)) return Fail(std::string("the ") + b.name + "'s rows did not go back to pending");
    SettleLog(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(sale_every_ms));
    return 0;
  };
  for (int turn = 0; turn < kTurns; ++turn) {
    SettleLog(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(sale_every_ms));
    for (Baseline* b : {&plain, &leased}) {
      if (int failed = drain_turn(*b); failed != 0) return failed;
    }

    cloud.Forget();
    sellers.SetPhase(3);
    const auto sender_began = Clock::now();
    {
      auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
      auto client = corvane::NewCloudSyncClient(settings, *cloud_url);
      TimedOutbox timed_outbox(corvane->facade(), step_times);
      TimedSender timed_sender(*client, step_times);
      auto task = steps ? corvane::StartSyncSender(settings, *cloud_url, timed_outbox, &timed_outbox, &timed_sender, {},
                                                   ctx, logging::Default())
                        : corvane::StartSyncSender(settings, *cloud_url, corvane->facade(), &corvane->facade(),
                                                   client.get(), {}, ctx, logging::Default());
      if (!task) return Fail("the sync sender did not start");
      const auto give_up = sender_began + std::chrono::minutes(10);
      while (Count(db, "SELECT count(*) FROM pos_sync_outbox WHERE sequence_no = ? AND status IN ('pending', 'processing')",
                   {last}) != 0) {
        if (Clock::now() > give_up) return Fail("the sync sender did not catch up within 10 minutes");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sender_seconds += Seconds(Clock::now() - sender_began);
      sellers.SetPhase(turn + 1 == kTurns ? 4 : 0);
      cancel();
    }
    // The last rows (below the emergency threshold) wait for the next poll;
    // the next turn takes the whole backlog again.
    if (turn + 1 < kTurns && !put_back(static_cast<int64_t>(backlog.size()))) {
      return Fail("the sender's rows did not go back to pending");
    }
  }
  // The same load without the catch-up, as long as the catch-up took.
  if (statements) late.Start(db);
  std::this_thread::sleep_for(
      std::max(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sender_seconds)),
               std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(2 * sale_every_ms))));
  sellers.Stop();
  late.Stop();

  const double sent = kTurns * static_cast<double>(backlog.size() - std::min<size_t>(backlog.size(), threshold));
  const double bare_rate = static_cast<double>(backlog.size()) / bare_seconds;
  const double drain_rate = static_cast<double>(plain.sent) / plain.seconds;
  const double leased_rate = static_cast<double>(leased.sent) / leased.seconds;
  const double sender_rate = sent / sender_seconds;
  std::printf("drain: bare client %.0f events/s (%.2f s for %zu), bare drain %.0f events/s (%.2f s for %lld), "
              "bare drain with leases %.0f events/s (%.2f s for %lld), sync sender %.0f events/s (%.2f s for %.0f)\n",
              bare_rate, bare_seconds, backlog.size(), drain_rate, plain.seconds, static_cast<long long>(plain.sent),
              leased_rate, leased.seconds, static_cast<long long>(leased.sent), sender_rate, sender_seconds, sent);
  std::printf("sync sender / bare drain: %.3f; sync sender / bare drain with leases: %.3f; sync sender / bare "
              "client: %.3f\n",
              sender_rate / drain_rate, sender_rate / leased_rate, sender_rate / bare_rate);
  if (steps) {
    plain.times.Print("bare drain", plain.sent / static_cast<int64_t>(batch));
    leased.times.Print("bare drain with leases", leased.sent / static_cast<int64_t>(batch));
    step_times.Print("sender", static_cast<int64_t>(sent) / static_cast<int64_t>(batch));
  }
  if (statements) {
    std::printf("writer statements: a = the fill's first 3 s (flat out), b = the last phase (paced)\n");
    bench::StatementProfile::PrintSideBySide(early.Take(), late.Take(), 30);
  }
  auto bare = sellers.Of(1), bare_drain = sellers.Of(2), catching_up = sellers.Of(3), without = sellers.Of(4);
  std::printf("sales at %zu terminals:\n", terminal_count);
  PrintSales("while the bare client ran", bare);
  PrintSales("while the bare drain ran", bare_drain);
  PrintSales("during the catch-up", catching_up);
  PrintSales("without it, right after", without);
  // The load's p99 over the requests its terminals wait on, and over whole sales.
  auto ratio = [](Series& during, Series& base) {
    const double b = base.Percentile(0.99);
    return b > 0 ? during.Percentile(0.99) / b : 0.0;
  };
  std::printf("p99 during the catch-up / without: commands %.2f, whole sales %.2f\n",
              ratio(catching_up.command, without.command), ratio(catching_up.sale, without.sale));

  terminals.clear();
  corvane.reset();
  std::filesystem::remove_all(dir);
  curl_global_cleanup();
  return 0;
}
