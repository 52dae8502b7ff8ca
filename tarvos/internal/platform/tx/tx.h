// Units of work in one "BEGIN IMMEDIATE" transaction on the single connection.
// The open transaction travels in the context; a nested WithinTx joins it, and
// the store runs every statement on it (RunnerFor). Thread-safe: concurrent
// callers queue for the connection.
//
// A manager with a writer thread runs a unit on its caller's thread when no
// other runs; units that come meanwhile queue, and the writer thread runs the
// line one after another, each caller waiting for its own: under load the
// connection's pages and statements stay warm in one core's cache, and the
// next unit starts without a sleeping caller being woken first. A caller
// whose context ends while its unit waits takes it out of the line; a unit
// already running ends as it would on the caller's thread (a commit under an
// ended context rolls back). A unit that throws is rolled back and answered
// as an internal error; the manager goes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sqlite/database.h"

namespace tarvos::platform::tx {

using ::platform::Context;
using ::platform::Status;

using TxFunc = std::function<Status(const Context&)>;

class Manager {
 public:
  virtual ~Manager() = default;
  virtual Status WithinTx(const Context& ctx, const TxFunc& fn) = 0;
};

enum class Threading { kCaller, kWriterThread };

class TxManager final : public Manager {
 public:
  explicit TxManager(::platform::sqlite::Database& db, Threading threading = Threading::kCaller);
  // Lets the line finish, then joins the writer thread; the database outlives it.
  ~TxManager() override;
  TxManager(const TxManager&) = delete;
  TxManager& operator=(const TxManager&) = delete;

  Status WithinTx(const Context& ctx, const TxFunc& fn) override;

 private:
  struct Unit;
  // One unit in its own transaction; an exception out of fn rolls it back
  // and answers an internal error.
  Status RunUnit(const Context& ctx, const TxFunc& fn);
  Status RunUnitOnce(const Context& ctx, const TxFunc& fn);
  void WriterLoop();

  ::platform::sqlite::Database& db_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Unit*> queue_;
  bool busy_ = false;    // a unit runs, on a caller or on the writer thread
  bool handed_ = false;  // the writer thread runs the line
  bool stopping_ = false;
  std::thread writer_;
};

// The open transaction carried by ctx, or null outside one.
::platform::sqlite::Runner* TxFromContext(const Context& ctx);
// Where a store statement runs: the open transaction, else the plain handle.
::platform::sqlite::Runner& RunnerFor(const Context& ctx, ::platform::sqlite::Runner& db);
// A context carrying runner as its open transaction (for store tests).
Context WithRunner(const Context& ctx, std::shared_ptr<::platform::sqlite::Runner> runner);

}  // namespace tarvos::platform::tx
