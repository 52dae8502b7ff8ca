#include "platform/sqlite/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform::sqlite {

using ::platform::Fail;

Error EngineError(sqlite3* db) {
  if (db == nullptr) return Error("sqlite: out of memory");
  return Error(sqlite3_errmsg(db));
}

namespace {

// copy_texts: the statement outlives the call that binds (a cursor); without
// it the engine reads the caller's texts in place, which live until the
// statement is reset and unbound before that call returns.
Status Bind(sqlite3_stmt* stmt, std::span<const Arg> args, size_t& next, bool copy_texts) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    if (next >= args.size()) {
      return Fail("sql: expected " + std::to_string(count) + " arguments, got " +
                  std::to_string(args.size()));
    }
    const Value& value = args[next++].value();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (auto* number = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i, *number);
    } else if (auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, i, *real);
    } else {
      const auto& text = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt, i, text.data(), text.size(), copy_texts ? SQLITE_TRANSIENT : SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Fail(EngineError(sqlite3_db_handle(stmt)));
  }
  return {};
}

Error StepError(sqlite3* db, int rc, const Context& ctx) {
  if (rc == SQLITE_INTERRUPT && ctx.Err()) return *ctx.Err();
  return EngineError(db);
}

// Only white space (and semicolons) after the first statement: the whole
// text is one statement and may be kept for reuse under it.
bool OnlySpaceLeft(const char* cursor, const char* end) {
  for (; cursor < end; ++cursor) {
    if (*cursor != ' ' && *cursor != '\n' && *cursor != '\t' && *cursor != '\r' && *cursor != ';') return false;
  }
  return true;
}

// A statement taken from the cache or prepared, given back when it goes.
class Statement {
 public:
  Statement(StatementCache* cache, std::string_view sql) : cache_(cache), sql_(sql) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Drop(); }

  // Prepares the first statement of the text at cursor; tail is where the
  // next one starts. Statements that are not the whole text are not kept.
  Status Prepare(sqlite3* db, const char* cursor, const char* end, const char** tail) {
    Drop();
    if (cursor == sql_.data() && cache_ != nullptr) {
      stmt_ = cache_->Take(sql_);
      if (stmt_ != nullptr) {
        keep_ = true;
        *tail = end;
        return {};
      }
    }
    if (cache_ != nullptr) (void)cache_->TakeSchemaChange();  // a stale mark of a failed prepare
    int rc = sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &stmt_, tail);
    changes_schema_ = cache_ != nullptr && cache_->TakeSchemaChange();
    if (rc != SQLITE_OK) return Fail(EngineError(db));
    keep_ = cache_ != nullptr && stmt_ != nullptr && !changes_schema_ && cursor == sql_.data() &&
            OnlySpaceLeft(*tail, end);
    if (keep_) *tail = end;
    return {};
  }
  sqlite3_stmt* get() const { return stmt_; }
  // Hands the statement over; the caller gives it back (kept() says whether
  // to the cache).
  sqlite3_stmt* release() { return std::exchange(stmt_, nullptr); }
  bool kept() const { return keep_; }
  // Finalizes the statement instead of keeping it.
  void Forget() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    keep_ = changes_schema_ = false;
  }

 private:
  void Drop() {
    if (stmt_ == nullptr) return;
    if (keep_) {
      cache_->Put(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    // Kept statements would still describe the old schema until they run.
    if (changes_schema_) cache_->Flush();
    changes_schema_ = false;
  }

  StatementCache* cache_;
  std::string_view sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool keep_ = false;
  bool changes_schema_ = false;
};

Result<int64_t> ExecOn(sqlite3* db, StatementCache* cache, const Context& ctx, std::string_view sql,
                       std::span<const Arg> args) {
  if (db == nullptr) return Fail("sql: connection is closed");
  if (auto err = ctx.Err()) return Fail(*err);
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  size_t next = 0;
  int64_t changed = 0;
  Statement stmt(cache, sql);
  while (cursor < end) {
    const char* tail = nullptr;
    if (auto prepared = stmt.Prepare(db, cursor, end, &tail); !prepared) return Fail(prepared.error());
    cursor = tail;
    if (stmt.get() == nullptr) continue;  // only white space or comments left
    if (auto bound = Bind(stmt.get(), args, next, false); !bound) return Fail(bound.error());
    int rc = SQLITE_OK;
    while ((rc = rows_internal::Step(stmt.get(), ctx)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return Fail(StepError(db, rc, ctx));
    changed = sqlite3_changes64(db);
  }
  return changed;
}

Status PrepareOne(Statement& stmt, sqlite3* db, const Context& ctx, std::string_view sql, std::span<const Arg> args,
                  bool copy_texts) {
  if (db == nullptr) return Fail("sql: connection is closed");
  if (auto err = ctx.Err()) return Fail(*err);
  const char* tail = nullptr;
  if (auto prepared = stmt.Prepare(db, sql.data(), sql.data() + sql.size(), &tail); !prepared) return prepared;
  if (stmt.get() == nullptr) return Fail("sql: empty query");
  size_t next = 0;
  return Bind(stmt.get(), args, next, copy_texts);
}

Result<Rows> QueryOn(sqlite3* db, StatementCache* cache, const Context& ctx, std::string_view sql,
                     std::span<const Arg> args, std::shared_ptr<void> lease) {
  Statement stmt(cache, sql);
  if (auto prepared = PrepareOne(stmt, db, ctx, sql, args, true); !prepared) return Fail(prepared.error());
  StatementCache* keep_in = stmt.kept() ? cache : nullptr;
  return Rows(stmt.release(), std::move(lease), ctx, keep_in, keep_in ? std::string(sql) : std::string());
}

Row StepRow(Statement& stmt, sqlite3* db, const Context& ctx) {
  int rc = rows_internal::Step(stmt.get(), ctx);
  if (rc == SQLITE_ROW) return Row(rows_internal::ReadRow(stmt.get()));
  if (rc == SQLITE_DONE) return Row(Fail(Error(kNoRows)));
  return Row(Fail(StepError(db, rc, ctx)));
}

Row QueryRowOn(sqlite3* db, StatementCache* cache, const Context& ctx, std::string_view sql,
               std::span<const Arg> args) {
  Statement stmt(cache, sql);
  if (auto prepared = PrepareOne(stmt, db, ctx, sql, args, false); !prepared) return Row(Fail(prepared.error()));
  return StepRow(stmt, db, ctx);
}

// A text a reader may run: one that starts with SELECT or WITH. The engine
// has the last word once it is prepared (PreparedRead): PRAGMA, BEGIN and
// the like read nothing of the file yet change the connection that runs them.
bool LooksLikeRead(std::string_view sql) {
  size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  auto starts = [&](std::string_view word) {
    if (sql.size() - start <= word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(sql[start + i])) != word[i]) return false;
    }
    const unsigned char next = static_cast<unsigned char>(sql[start + word.size()]);
    return !std::isalnum(next) && next != '_';
  };
  return starts("SELECT") || starts("WITH");
}

// Prepares sql on a reader; false when the writer must run it instead: it
// writes (WITH ... INSERT), or it names what only the writer has (a temporary
// table), or it does not prepare at all (the writer reports the error).
bool PreparedRead(Statement& stmt, sqlite3* db, const Context& ctx, std::string_view sql,
                  std::span<const Arg> args, bool copy_texts) {
  if (!PrepareOne(stmt, db, ctx, sql, args, copy_texts)) return false;
  if (sqlite3_stmt_readonly(stmt.get()) != 0) return true;
  stmt.Forget();
  return false;
}

// Marks the preparing of statements that change the schema; allows all.
int NoteSchemaChanges(void* cache, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW: case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH: case SQLITE_DETACH: case SQLITE_CREATE_VTABLE: case SQLITE_DROP_VTABLE:
      static_cast<StatementCache*>(cache)->NoteSchemaChange();
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

}  // namespace

// --- Runner ---

Status Runner::Control(const Context& ctx, std::string_view sql) {
  if (auto ended = ctx.Err()) return Fail(*ended);
  auto done = ExecContext(Context::Background(), sql);
  if (!done) return Fail(done.error());
  return {};
}

// --- Conn ---

Conn::Conn(Conn&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Conn::~Conn() { Release(); }

void Conn::Release() {
  if (db_ != nullptr) {
    db_->Give();
    db_ = nullptr;
  }
}

sqlite3* Conn::Raw() const { return db_ ? db_->db_ : nullptr; }

StatementCache* Conn::Cache() const { return db_ ? &db_->statements_ : nullptr; }

Result<int64_t> Conn::ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  return ExecOn(Raw(), Cache(), ctx, sql, args);
}

Result<Rows> Conn::QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  return QueryOn(Raw(), Cache(), ctx, sql, args, nullptr);
}

Row Conn::QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  return QueryRowOn(Raw(), Cache(), ctx, sql, args);
}

// --- one connection held for a read transaction ---

namespace {

class HeldConnection final : public Runner {
 public:
  HeldConnection(sqlite3* db, StatementCache* cache) : db_(db), cache_(cache) {}
  Result<int64_t> ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return ExecOn(db_, cache_, ctx, sql, args);
  }
  Result<Rows> QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return QueryOn(db_, cache_, ctx, sql, args, nullptr);
  }
  Row QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) override {
    return QueryRowOn(db_, cache_, ctx, sql, args);
  }

 private:
  sqlite3* db_;
  StatementCache* cache_;
};

Status InReadTransaction(const Context& ctx, Runner& on, const std::function<Status(Runner&)>& fn) {
  if (auto begun = on.Control(ctx, "BEGIN"); !begun) return begun;
  Status result = fn(on);
  // Nothing was written: the end only lets go of the snapshot.
  (void)on.Exec(Context::Background(), result ? "COMMIT" : "ROLLBACK", {});
  return result;
}

}  // namespace

// --- Database ---

Result<std::unique_ptr<Database>> Database::OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  // One thread at a time holds the connection (Acquire), so the engine's
  // own lock around every call would only cost.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = EngineError(db);
    sqlite3_close_v2(db);
    return Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Database> self(new Database(db, path));
  sqlite3_set_authorizer(db, &NoteSchemaChanges, &self->statements_);
  return self;
}

struct Database::Reader {
  sqlite3* db = nullptr;
  StatementCache statements{kCachedStatements};
  // The writer's cache flushes this reader's statements have caught up with.
  uint64_t flushes_seen = 0;
  // The setup runs on the first lease, not at open: it reads the schema, and
  // on a grown schema eight such parses were most of the start-up's work.
  bool set_up = false;
  std::string setup;
};

Database::Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

Database::~Database() { Close(); }

Status Database::OpenReaders(size_t count, std::string_view setup) {
  for (size_t i = 0; i < count; ++i) {
    auto reader = std::make_unique<Reader>();
    // One thread at a time holds a reader, as the writer.
    int rc = sqlite3_open_v2(path_.c_str(), &reader->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      Error err = EngineError(reader->db);
      sqlite3_close_v2(reader->db);
      return Fail(err);
    }
    sqlite3_extended_result_codes(reader->db, 1);
    reader->setup = std::string(setup);
    reader->flushes_seen = statements_.Flushes();
    std::lock_guard lock(mu_);
    free_readers_.push_back(reader.get());
    readers_.push_back(std::move(reader));
  }
  return {};
}

Result<Database::ReaderLease> Database::AcquireReader(const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  Reader* reader = nullptr;
  {
    std::unique_lock lock(mu_);
    if (closing_ || db_ == nullptr) return Fail("sql: database is closed");
    if (!free_readers_.empty()) {
      reader = free_readers_.back();
      free_readers_.pop_back();
    } else {
      ReaderWaiter me;
      reader_waiters_.push_back(&me);
      if (!ctx.Wait(lock, me.cv, [&] { return me.granted != nullptr; })) {
        if (me.granted != nullptr) {
          HandOffReaderLocked(me.granted);  // granted as the context ended: pass it on unused
        } else {
          std::erase(reader_waiters_, &me);
        }
        return Fail(ctx.Err().value_or(Error(::platform::kCanceled)));
      }
      reader = me.granted;
    }
  }
  if (!reader->set_up) {
    // Not under the caller's context: a setup cut short would run again anyway.
    if (auto set = ExecOn(reader->db, nullptr, Context::Background(), reader->setup, {}); !set) {
      GiveReader(reader);
      return Fail(set.error());
    }
    reader->set_up = true;
  }
  // The writer changed the schema: statements kept from before would show
  // the old one, and so would a new one until a read finds the change.
  if (const uint64_t flushes = statements_.Flushes(); reader->flushes_seen != flushes) {
    reader->statements.Flush();
    (void)sqlite3_exec(reader->db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);  // best effort
    reader->flushes_seen = flushes;
  }
  return ReaderLease(reader, [this](Reader* r) { GiveReader(r); });
}

void Database::HandOffReaderLocked(Reader* reader) {
  if (reader_waiters_.empty()) {
    free_readers_.push_back(reader);
    idle_.notify_all();
    return;
  }
  ReaderWaiter* next = reader_waiters_.front();
  reader_waiters_.pop_front();
  next->granted = reader;
  next->cv.notify_one();
}

void Database::GiveReader(Reader* reader) {
  std::lock_guard lock(mu_);
  HandOffReaderLocked(reader);
}

std::vector<std::string> Database::CachedStatementTexts() const {
  std::vector<std::string> texts = statements_.Texts();
  for (const auto& reader : readers_) {
    for (auto& sql : reader->statements.Texts()) {
      if (std::ranges::find(texts, sql) == texts.end()) texts.push_back(std::move(sql));
    }
  }
  return texts;
}

void Database::Close() {
  std::unique_lock lock(mu_);
  // Callers already waiting are served (and told it is closed); no one new joins.
  closing_ = true;
  idle_.wait(lock, [&] { return !busy_ && free_readers_.size() == readers_.size(); });
  for (auto& reader : readers_) {
    reader->statements.Clear();
    sqlite3_close_v2(reader->db);
    reader->db = nullptr;
  }
  if (db_ != nullptr) {
    checkpointer_.reset();
    statements_.Clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Conn> Database::Acquire(const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::unique_lock lock(mu_);
  if (closing_ || db_ == nullptr) return Fail("sql: database is closed");
  if (!busy_) {
    busy_ = true;
    return Conn(this);
  }
  Waiter me;
  waiters_.push_back(&me);
  if (!ctx.Wait(lock, me.cv, [&] { return me.granted; })) {
    if (me.granted) {
      HandOffLocked();  // granted as the context ended: pass it on unused
    } else {
      std::erase(waiters_, &me);
    }
    return Fail(ctx.Err().value_or(Error(::platform::kCanceled)));
  }
  // Close waits until the line is empty, so a granted connection is open.
  return Conn(this);
}

size_t Database::Waiting() {
  std::lock_guard lock(mu_);
  return waiters_.size() + reader_waiters_.size();
}

Status Database::CheckpointInBackground(const Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return Fail(conn.error());
  if (checkpointer_) return {};
  auto started = Checkpointer::Start(db_, path_);
  if (!started) return Fail(started.error());
  checkpointer_ = std::move(*started);
  return {};
}

void Database::HandOffLocked() {
  if (waiters_.empty()) {
    busy_ = false;
    idle_.notify_all();
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  // Under the lock: the waiter's condition variable lives until it has it.
  next->cv.notify_one();
}

Status Database::ReadSnapshot(const Context& ctx, const std::function<Status(Runner&)>& fn) {
  if (readers_.empty()) {
    auto conn = Acquire(ctx);
    if (!conn) return Fail(conn.error());
    return InReadTransaction(ctx, *conn, fn);
  }
  auto reader = AcquireReader(ctx);
  if (!reader) return Fail(reader.error());
  HeldConnection held((*reader)->db, &(*reader)->statements);
  return InReadTransaction(ctx, held, fn);
}

void Database::ReleaseMemory() {
  std::vector<Reader*> idle;
  bool writer = false;
  {
    std::lock_guard lock(mu_);
    if (closing_ || db_ == nullptr) return;
    idle.swap(free_readers_);
    if (!busy_) busy_ = writer = true;
  }
  // Only connections no one holds; a caller that comes meanwhile waits its turn.
  for (Reader* reader : idle) (void)sqlite3_db_release_memory(reader->db);
  if (writer) (void)sqlite3_db_release_memory(db_);
  std::lock_guard lock(mu_);
  for (Reader* reader : idle) HandOffReaderLocked(reader);
  if (writer) HandOffLocked();
}

void Database::Give() {
  std::lock_guard lock(mu_);
  HandOffLocked();
}

Result<int64_t> Database::ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto conn = Acquire(ctx);
  if (!conn) return Fail(conn.error());
  return conn->ExecContext(ctx, sql, args);
}

Result<Rows> Database::QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (!readers_.empty() && LooksLikeRead(sql)) {
    auto reader = AcquireReader(ctx);
    if (!reader) return Fail(reader.error());
    StatementCache* cache = &(*reader)->statements;
    Statement stmt(cache, sql);
    if (PreparedRead(stmt, (*reader)->db, ctx, sql, args, true)) {
      StatementCache* keep_in = stmt.kept() ? cache : nullptr;
      // The cursor keeps the reader until it is closed.
      std::shared_ptr<void> lease(reader->release(), [this](void* r) { GiveReader(static_cast<Reader*>(r)); });
      return Rows(stmt.release(), std::move(lease), ctx, keep_in, keep_in ? std::string(sql) : std::string());
    }
    if (auto err = ctx.Err()) return Fail(*err);
  }
  auto conn = Acquire(ctx);
  if (!conn) return Fail(conn.error());
  sqlite3* raw = conn->Raw();
  StatementCache* cache = conn->Cache();
  // The cursor keeps the connection until it is closed.
  return QueryOn(raw, cache, ctx, sql, args, std::make_shared<Conn>(std::move(*conn)));
}

Row Database::QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (!readers_.empty() && LooksLikeRead(sql)) {
    auto reader = AcquireReader(ctx);
    if (!reader) return Row(Fail(reader.error()));
    Statement stmt(&(*reader)->statements, sql);
    if (PreparedRead(stmt, (*reader)->db, ctx, sql, args, false)) return StepRow(stmt, (*reader)->db, ctx);
    if (auto err = ctx.Err()) return Row(Fail(*err));
  }
  auto conn = Acquire(ctx);
  if (!conn) return Row(Fail(conn.error()));
  return conn->QueryRowContext(ctx, sql, args);
}

}  // namespace platform::sqlite
