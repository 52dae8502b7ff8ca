// The process's one SQLite writer connection, and optionally a few readers.
// Every write, transaction, migration run and backup takes the writer in turn,
// first come first served, so no request waits behind many later ones; a
// waiter gives up when its own context ends. With readers (OpenReaders), a
// plain read on the handle runs on a free reader instead, queued the same way:
// in WAL a reader runs beside the writer and sees every committed write. Rows
// and Conn leases hold their connection until destroyed. Prepared statements
// are kept for reuse, per connection. Thread-safe: the handle serialises every
// user of each connection.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sqlite/checkpointer.h"
#include "platform/sqlite/rows.h"
#include "platform/sqlite/statement_cache.h"
#include "platform/sqlite/value.h"

struct sqlite3;

namespace platform::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;

// What the store needs of a connection or an open transaction.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs every statement of sql in order; arguments are consumed statement by
  // statement. Returns the rows changed by the last statement.
  virtual Result<int64_t> ExecContext(const Context& ctx, std::string_view sql,
                                      std::span<const Arg> args = {}) = 0;
  virtual Result<Rows> QueryContext(const Context& ctx, std::string_view sql,
                                    std::span<const Arg> args = {}) = 0;
  virtual Row QueryRowContext(const Context& ctx, std::string_view sql,
                              std::span<const Arg> args = {}) = 0;

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::initializer_list<Arg> args) {
    return ExecContext(ctx, sql, std::span<const Arg>(args.begin(), args.size()));
  }
  Result<Rows> Query(const Context& ctx, std::string_view sql, std::initializer_list<Arg> args) {
    return QueryContext(ctx, sql, std::span<const Arg>(args.begin(), args.size()));
  }
  Row QueryRow(const Context& ctx, std::string_view sql, std::initializer_list<Arg> args) {
    return QueryRowContext(ctx, sql, std::span<const Arg>(args.begin(), args.size()));
  }
  // Transaction control (BEGIN, COMMIT): refused once ctx has ended, else run
  // to its true outcome. The engine also asks to stop as a statement returns,
  // when a BEGIN has begun or a COMMIT committed; told to stop then, the
  // connection would stay inside the transaction, or a commit be reported
  // failed.
  Status Control(const Context& ctx, std::string_view sql);
};

class Database;

// Exclusive use of the connection until destroyed.
class Conn final : public Runner {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  ~Conn() override;

  Result<int64_t> ExecContext(const Context& ctx, std::string_view sql,
                              std::span<const Arg> args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view sql,
                            std::span<const Arg> args = {}) override;
  Row QueryRowContext(const Context& ctx, std::string_view sql,
                      std::span<const Arg> args = {}) override;

  sqlite3* Raw() const;
  // Gives the connection back early; later calls fail.
  void Release();

 private:
  friend class Database;
  explicit Conn(Database* db) : db_(db) {}
  StatementCache* Cache() const;
  Database* db_;
};

class Database final : public Runner {
 public:
  // Opens the file as-is (created when missing); no settings are made here.
  static Result<std::unique_ptr<Database>> OpenRaw(const std::string& path);
  ~Database() override;

  // Waits for the connection or for ctx to end.
  Result<Conn> Acquire(const Context& ctx);
  // Waits for running users, then closes the readers and the writer.
  void Close();
  // Callers queued for the writer or a reader now.
  size_t Waiting();
  // Opens count connections that only read, each set up by the statements of
  // setup, for QueryContext and QueryRowContext: a SELECT runs on the first
  // free one (waiting in arrival order while all are busy), anything else on
  // the writer. For a file in WAL mode; once, before the handle is shared.
  Status OpenReaders(size_t count, std::string_view setup);
  size_t Readers() const { return readers_.size(); }
  // Runs fn in one read transaction: every statement fn runs on the runner
  // sees the same committed state. On a reader when there are readers, so
  // writers go on beside it however long fn takes; else on the writer.
  Status ReadSnapshot(const Context& ctx, const std::function<Status(Runner&)>& fn);
  // Frees the cached pages of every connection no one holds now; they are
  // read again when needed. For an idle moment after a peak.
  void ReleaseMemory();
  // From now on checkpoints run on a thread of their own (see Checkpointer)
  // until Close. For a file in WAL mode.
  Status CheckpointInBackground(const Context& ctx);

  Result<int64_t> ExecContext(const Context& ctx, std::string_view sql,
                              std::span<const Arg> args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view sql,
                            std::span<const Arg> args = {}) override;
  Row QueryRowContext(const Context& ctx, std::string_view sql,
                      std::span<const Arg> args = {}) override;

  const std::string& path() const { return path_; }
  // The SQL texts of the statements kept for reuse on any connection: the
  // writer's most recently used first, then the readers' not already named.
  std::vector<std::string> CachedStatementTexts() const;

 private:
  friend class Conn;
  // One caller in the queue for the connection; it owns it once granted.
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  struct Reader;
  // One caller in the queue for a reader; granted names the one it owns.
  struct ReaderWaiter {
    std::condition_variable cv;
    Reader* granted = nullptr;
  };
  using ReaderLease = std::unique_ptr<Reader, std::function<void(Reader*)>>;

  Database(sqlite3* db, std::string path);
  void Give();
  // Passes the connection to the oldest waiter, or marks it free.
  void HandOffLocked();
  // Waits for a free reader or for ctx to end.
  Result<ReaderLease> AcquireReader(const Context& ctx);
  void GiveReader(Reader* reader);
  void HandOffReaderLocked(Reader* reader);

  // Enough for every statement of the store's hot paths.
  static constexpr size_t kCachedStatements = 128;

  sqlite3* db_;
  std::string path_;
  StatementCache statements_{kCachedStatements};
  std::unique_ptr<Checkpointer> checkpointer_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<Waiter*> waiters_;
  bool busy_ = false;
  bool closing_ = false;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> free_readers_;
  std::deque<ReaderWaiter*> reader_waiters_;
};

// The engine's last error on this connection as an Error.
Error EngineError(sqlite3* db);

}  // namespace platform::sqlite
