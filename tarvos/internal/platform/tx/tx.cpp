#include "tarvos/internal/platform/tx/tx.h"

#include <exception>
#include <string>

namespace tarvos::platform::tx {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::sqlite::Arg;

namespace {

const char kTxKey = 0;

class ImmediateTx final : public ::platform::sqlite::Runner {
 public:
  ImmediateTx(Context ctx, ::platform::sqlite::Conn conn) : ctx_(std::move(ctx)), conn_(std::move(conn)) {}
  // A unit left by an exception never committed: its writes go.
  ~ImmediateTx() override {
    if (!closed_) (void)Rollback();  // the unit's own failure is what its caller hears
  }
  ImmediateTx(const ImmediateTx&) = delete;
  ImmediateTx& operator=(const ImmediateTx&) = delete;

  Result<int64_t> ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return conn_.ExecContext(ctx, sql, args);
  }
  Result<::platform::sqlite::Rows> QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return conn_.QueryContext(ctx, sql, args);
  }
  ::platform::sqlite::Row QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return conn_.QueryRowContext(ctx, sql, args);
  }

  Status Commit() {
    if (closed_) return Fail(Error("sql: transaction has already been committed or rolled back"));
    closed_ = true;
    if (auto canceled = ctx_.Err()) {
      (void)conn_.Exec(Context::Background(), "ROLLBACK", {});
      conn_.Release();
      return Fail(*canceled);
    }
    auto committed = conn_.Control(ctx_, "COMMIT");
    if (!committed) (void)conn_.Exec(Context::Background(), "ROLLBACK", {});
    conn_.Release();
    if (!committed) return Fail(committed.error());
    return {};
  }

  Status Rollback() {
    if (closed_) return Fail(Error("sql: transaction has already been committed or rolled back"));
    closed_ = true;
    auto rolled = conn_.Exec(Context::Background(), "ROLLBACK", {});
    conn_.Release();
    if (!rolled) return Fail(rolled.error());
    return {};
  }

 private:
  Context ctx_;
  ::platform::sqlite::Conn conn_;
  bool closed_ = false;
};

}  // namespace

::platform::sqlite::Runner* TxFromContext(const Context& ctx) {
  return static_cast<::platform::sqlite::Runner*>(ctx.Value(&kTxKey).get());
}

::platform::sqlite::Runner& RunnerFor(const Context& ctx, ::platform::sqlite::Runner& db) {
  ::platform::sqlite::Runner* tx = TxFromContext(ctx);
  return tx != nullptr ? *tx : db;
}

Context WithRunner(const Context& ctx, std::shared_ptr<::platform::sqlite::Runner> runner) {
  return ctx.WithValue(&kTxKey, std::shared_ptr<void>(runner, runner.get()));
}

// An exception out of a unit is a fault of this program, not of the
// request: answered as an internal error (no sentinel) so that neither the
// writer thread nor the line ends with it.
Error UnitThrew(std::string_view what) {
  return Error("transaction unit failed: exception: " + std::string(what));
}

// A queued unit, on its caller's stack until its caller returns.
struct TxManager::Unit {
  const Context& ctx;
  const TxFunc& fn;
  Status result{};
  bool taken = false;
  bool done = false;
  std::condition_variable cv{};
};

TxManager::TxManager(::platform::sqlite::Database& db, Threading threading) : db_(db) {
  if (threading == Threading::kWriterThread) writer_ = std::thread([this] { WriterLoop(); });
}

TxManager::~TxManager() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

// Runs the line once a caller that ran its own unit hands it over, until it
// is empty; ends when stopping and no caller runs one.
void TxManager::WriterLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return handed_ || (stopping_ && !busy_); });
    if (!handed_) return;
    while (!queue_.empty()) {
      Unit* unit = queue_.front();
      queue_.pop_front();
      unit->taken = true;
      lock.unlock();
      Status result = RunUnit(unit->ctx, unit->fn);
      lock.lock();
      unit->result = std::move(result);
      unit->done = true;
      // Under the lock: once done is seen, the caller may return and free the unit.
      unit->cv.notify_one();
    }
    handed_ = false;
    busy_ = false;
  }
}

Status TxManager::WithinTx(const Context& ctx, const TxFunc& fn) {
  if (TxFromContext(ctx) != nullptr) return fn(ctx);
  if (auto ended = ctx.Err()) return Fail(*ended);
  std::unique_lock lock(mu_);
  if (!writer_.joinable() || stopping_) {
    lock.unlock();
    return RunUnit(ctx, fn);
  }
  if (!busy_) {
    // No one else writes: the unit runs here, with no thread to wake. Those
    // that queued meanwhile go to the writer thread, however this one ends.
    busy_ = true;
    lock.unlock();
    struct HandOver {
      TxManager& m;
      std::unique_lock<std::mutex>& lock;
      ~HandOver() {
        lock.lock();
        if (m.queue_.empty()) {
          m.busy_ = false;
          if (m.stopping_) m.wake_.notify_one();
        } else {
          m.handed_ = true;
          m.wake_.notify_one();
        }
      }
    } hand_over{*this, lock};
    return RunUnit(ctx, fn);
  }
  Unit unit{ctx, fn};
  queue_.push_back(&unit);
  if (!ctx.Wait(lock, unit.cv, [&] { return unit.done; })) {
    if (!unit.taken) {
      std::erase(queue_, &unit);
      return Fail(ctx.Err().value_or(Error(::platform::kCanceled)));
    }
    unit.cv.wait(lock, [&] { return unit.done; });  // running: its own end is the answer
  }
  return std::move(unit.result);
}

Status TxManager::RunUnit(const Context& ctx, const TxFunc& fn) {
  try {
    return RunUnitOnce(ctx, fn);
  } catch (const std::exception& e) {
    return Fail(UnitThrew(e.what()));
  } catch (...) {
    return Fail(UnitThrew("unknown"));
  }
}

Status TxManager::RunUnitOnce(const Context& ctx, const TxFunc& fn) {
  auto conn = db_.Acquire(ctx);
  if (!conn) return Fail(conn.error());
  if (auto begun = conn->Control(ctx, "BEGIN IMMEDIATE"); !begun) return begun;
  auto tx = std::make_shared<ImmediateTx>(ctx, std::move(*conn));
  Context inner = WithRunner(ctx, tx);
  Status result = fn(inner);
  if (!result) {
    (void)tx->Rollback();
    return result;
  }
  return tx->Commit();
}

}  // namespace tarvos::platform::tx
