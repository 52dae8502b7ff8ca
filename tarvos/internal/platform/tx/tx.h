// Units of work in one "BEGIN IMMEDIATE" transaction on the single connection.
// The open transaction travels in the context; a nested WithinTx joins it, and
// the store runs every statement on it (RunnerFor). Thread-safe: concurrent
// callers queue for the connection.
#pragma once

#include <functional>
#include <memory>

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

class TxManager final : public Manager {
 public:
  explicit TxManager(::platform::sqlite::Database& db) : db_(db) {}
  Status WithinTx(const Context& ctx, const TxFunc& fn) override;

 private:
  ::platform::sqlite::Database& db_;
};

// The open transaction carried by ctx, or null outside one.
::platform::sqlite::Runner* TxFromContext(const Context& ctx);
// Where a store statement runs: the open transaction, else the plain handle.
::platform::sqlite::Runner& RunnerFor(const Context& ctx, ::platform::sqlite::Runner& db);
// A context carrying runner as its open transaction (for store tests).
Context WithRunner(const Context& ctx, std::shared_ptr<::platform::sqlite::Runner> runner);

}  // namespace tarvos::platform::tx
