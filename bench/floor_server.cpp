/*
 * Answers the two order posts by turning each request into a Command and committing it through one
 * shared Floor, and answers the health route without touching the database. Startup has a fixed
 * order: the schema must exist before the connection opens, and the seed rows and prepared
 * statements must be in place before the port is written, since a client may send as soon as it
 * reads it. Handlers run on several threads and share the Floor, whose mutex serialises the
 * connection and its statements.
 */
#include "bench/floor_server.h"

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench_cafe.h"
#include "platform/clock/clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"

namespace bench {
namespace {

// Numbered parameters are reused: the order id fills both id columns, the table id doubles as the
// table name, and one timestamp fills all three time columns.
constexpr const char* kInsertOrder =
    "INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
    "guest_count, opened_at, created_at, updated_at) VALUES (?1, ?1, 'rest-demo', ?2, 'shift-floor', 'open', ?3, ?3, "
    "?4, ?5, ?5, ?5)";
constexpr const char* kTouchOrder = "UPDATE orders SET updated_at = ?2 WHERE id = ?1";
// The price is a fixed 250 per unit, so a quantity of 3 stores a total_price of 750.
constexpr const char* kInsertLine =
    "INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, unit_price, total_price, "
    "currency_code, created_at, updated_at) VALUES (?1, ?2, ?3, ?3, ?3, ?4, 250, 250 * ?4, 'EUR', ?5, ?5)";
constexpr const char* kInsertEvent =
    "INSERT INTO local_event_log (id, event_id, command_id, event_type, aggregate_type, aggregate_id, restaurant_id, "
    "device_id, node_device_id, payload_json, occurred_at, created_at) VALUES (?1, ?1, ?2, ?3, 'Order', ?4, "
    "'rest-demo', ?5, ?5, ?6, ?7, ?7)";
// The next sequence number is the highest one plus 1, or 1 on an empty table: after 41 comes 42.
// Reading and inserting in one statement under the write lock keeps two commands from taking the
// same number.
constexpr const char* kInsertOutbox =
    "INSERT INTO pos_sync_outbox (id, command_id, sequence_no, origin, restaurant_id, device_id, node_device_id, "
    "aggregate_type, aggregate_id, command_type, sync_direction, payload_json, created_at, updated_at) VALUES (?1, ?2, "
    "(SELECT coalesce(max(sequence_no), 0) + 1 FROM pos_sync_outbox), 'edge', 'rest-demo', ?3, ?3, 'Order', ?4, ?5, "
    "'edge_to_cloud', ?6, ?7, ?7)";
constexpr const char* kReadSession = "SELECT employee_id, status FROM auth_sessions WHERE id = ?1";
constexpr const char* kReadEmployee = "SELECT name, active FROM employees WHERE id = ?1";

// Everything one command needs, made before the lock: the decoded fields,
// ids, the clock's text, the payload and the answer.
struct Command {
  // These three come from the request headers; the handlers fill in the ids and fields of their
  // own route.
  std::string session_id, employee_id, node;
  std::string order_id, line_id, event_id, outbox_id, command_id;
  std::string table_id, menu_item_id;
  int64_t guest_count = 0, quantity = 0;
  std::string now, payload, event_type, answer;
};

// A statement prepared once; binds borrow the command's strings.
class Statement {
 public:
  // Preparing needs the tables to exist. A failure ends the whole process, so a schema mismatch
  // shows at startup and not as failed requests.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "floor: %s: %s\n", sql, sqlite3_errmsg(db));
      std::_Exit(1);
    }
  }
  Statement& Text(int i, const std::string& text) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must stay alive
    // and unchanged until Run has finished.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& Int(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  // Runs it to the end; a read must find its row.
  bool Run(bool must_find = false) {
    int rc = sqlite3_step(stmt_);
    const bool found = rc == SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt_);
    // Without the reset, the next bind on this statement would be refused as misuse. Bindings
    // survive a reset, so each use binds its parameters again.
    sqlite3_reset(stmt_);
    // With must_find, a select that matches no row ends in SQLITE_DONE but still counts as failed;
    // a constraint error ends in another code and fails either way.
    return rc == SQLITE_DONE && (found || !must_find);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Floor {
 public:
  explicit Floor(sqlite3* db)
      : begin_(db, "BEGIN IMMEDIATE"),
        commit_(db, "COMMIT"),
        rollback_(db, "ROLLBACK"),
        read_session_(db, kReadSession),
        read_employee_(db, kReadEmployee),
        insert_order_(db, kInsertOrder),
        touch_order_(db, kTouchOrder),
        insert_line_(db, kInsertLine),
        insert_event_(db, kInsertEvent),
        insert_outbox_(db, kInsertOutbox) {}

  // Runs the command's statements in one transaction; false when one failed.
  // Only the statements are inside the lock.
  bool Commit(const Command& c, bool line) {
    // The connection is opened without SQLite's own mutex, so this lock is what keeps two threads
    // off it, and it also keeps one command's binds from mixing with another's.
    std::lock_guard lock(mu_);
    // When BEGIN fails no transaction is open, so there is nothing to roll back.
    if (!begin_.Run()) return false;
    // The reads check that the rows exist; the column values are not looked at.
    bool ok = read_session_.Text(1, c.session_id).Run(true) && read_employee_.Text(1, c.employee_id).Run(true);
    if (ok && line) {
      ok = touch_order_.Text(1, c.order_id).Text(2, c.now).Run() &&
           insert_line_.Text(1, c.line_id).Text(2, c.order_id).Text(3, c.menu_item_id).Int(4, c.quantity).Text(5, c.now).Run();
    } else if (ok) {
      ok = insert_order_.Text(1, c.order_id).Text(2, c.node).Text(3, c.table_id).Int(4, c.guest_count).Text(5, c.now).Run();
    }
    // The chain stops at the first failure, so later statements are skipped and the transaction
    // goes to rollback.
    ok = ok &&
         insert_event_.Text(1, c.event_id).Text(2, c.command_id).Text(3, c.event_type).Text(4, c.order_id)
             .Text(5, c.node).Text(6, c.payload).Text(7, c.now).Run() &&
         insert_outbox_.Text(1, c.outbox_id).Text(2, c.command_id).Text(3, c.node).Text(4, c.order_id)
             .Text(5, c.event_type).Text(6, c.payload).Text(7, c.now).Run();
    // A rollback that succeeds still returns false because ok is false, and a failed COMMIT also
    // returns false.
    return (ok ? commit_ : rollback_).Run() && ok;
  }

 private:
  std::mutex mu_;
  Statement begin_, commit_, rollback_;
  Statement read_session_, read_employee_;
  Statement insert_order_, touch_order_, insert_line_, insert_event_, insert_outbox_;
};

// On success the body is moved out, so the caller must not use it afterwards.
void Answer(httplib::Response& res, bool ok, std::string& body) {
  res.status = ok ? 201 : 500;
  res.set_content(ok ? std::move(body) : std::string(R"({"error":"floor"})"), "application/json");
}

}  // namespace

int RunFloorServer(const std::filesystem::path& dir, int port_fd, int threads) {
  {
    auto migrated = FreshDatabase(dir);
    if (!migrated) return Fail(migrated.error().Text());
    (*migrated)->Close();
  }
  sqlite3* db = nullptr;
  const std::string path = (dir / "corvane.db").string();
  // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database. The
  // foreign key and busy timeout settings belong to a connection, so they have to be set on this
  // one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                   "PRAGMA busy_timeout = 5000;",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(std::string("floor: ") + sqlite3_errmsg(db));
  }
  // One transaction around the seed means one commit for all rows. The text 'now' is stored as it
  // stands, not evaluated as a time.
  std::string seed =
      "BEGIN; INSERT INTO employees (id, restaurant_id, role_id, name, created_at, updated_at) VALUES ('emp-mira', "
      "'rest-demo', 'role-manager', 'Mira', 'now', 'now');";
  for (int i = 0; i < kFloorSessions; ++i) {
    seed += "INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
            "started_at, last_seen_at, created_at, updated_at) VALUES ('floor-session-" +
            std::to_string(i) + "', 'rest-demo', 'edge-demo-01', 'edge-demo-01', 'bench', 'emp-mira', 'now', 'now', "
            "'now', 'now');";
  }
  seed += "COMMIT;";
  if (sqlite3_exec(db, seed.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(std::string("floor seed: ") + sqlite3_errmsg(db));
  }

  Floor floor(db);
  ::platform::idgen::UUIDGenerator ids;
  ::platform::clock::SystemClock clock;
  // The parts of a command that do not need the connection.
  auto command = [&](const httplib::Request& req, const nlohmann::json& body, const char* type) {
    // A missing header gives an empty string and is not refused here; the lookups in Commit
    // decide.
    Command c;
    c.session_id = req.get_header_value("X-Session-ID");
    c.employee_id = req.get_header_value("X-Actor-Employee-ID");
    c.node = req.get_header_value("X-Node-Device-ID");
    c.event_id = ids.NewID();
    c.outbox_id = ids.NewID();
    c.command_id = ids.NewID();
    c.now = ::platform::clock::FormatRFC3339(clock.Now());
    c.event_type = type;
    c.payload = body.dump();
    return c;
  };
  httplib::Server server;
  server.set_tcp_nodelay(true);
  // A worker stays with a keep-alive connection while it is open, so threads should be at least
  // the number of connections: the load driver passes 72 for its 64. The server owns the pool.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/api/v1/orders", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // The object check must come before value(), which throws on other types. A missing table_id
    // yields null, which is not a string, so it gets 400.
    if (body.is_discarded() || !body.is_object() || !body.value("table_id", nlohmann::json()).is_string()) {
      res.status = 400;
      return;
    }
    Command c = command(req, body, "OrderCreated");
    c.order_id = ids.NewID();
    c.table_id = body["table_id"].get<std::string>();
    c.guest_count = body.value("guest_count", int64_t{0});
    c.answer = nlohmann::json{{"id", c.order_id}, {"status", "open"}}.dump();
    const bool ok = floor.Commit(c, false);
    Answer(res, ok, c.answer);
  });
  server.Post(R"(/api/v1/orders/([^/]+)/lines)", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.value("menu_item_id", nlohmann::json()).is_string()) {
      res.status = 400;
      return;
    }
    Command c = command(req, body, "OrderLineAdded");
    // The first capture is the path segment between "orders/" and "/lines".
    c.order_id = req.matches[1];
    c.line_id = ids.NewID();
    c.menu_item_id = body["menu_item_id"].get<std::string>();
    // A body without a quantity counts as 1.
    c.quantity = body.value("quantity", int64_t{1});
    c.answer = nlohmann::json{{"id", c.line_id}, {"order_id", c.order_id}}.dump();
    const bool ok = floor.Commit(c, true);
    Answer(res, ok, c.answer);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail("floor: no port");
  const std::string text = std::to_string(port) + "\n";
  // The port is known once bound, and listening blocks, so it is written in between; the parent
  // process waits on this pipe.
  if (::write(port_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Fail("floor: port pipe");
  ::close(port_fd);
  server.listen_after_bind();
  return 0;
}

}  // namespace bench
