/*
 * Runs a whole node inside the calling process and sells through it over loopback HTTP, so a load
 * driver measures the same routes and store a terminal meets. Corvane::Start opens and migrates
 * the database, stacks store, transactions, services, router and server on it, and serves from a
 * thread of its own; the destructor takes that apart from the top down. A Terminal has to log in
 * before it sells, because the login fills the identity headers its later requests send. Failures
 * are printed to stderr and come back as false, null or an empty optional, so a driver need only
 * stop.
 */
#include "bench/bench_cafe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/context/context.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/http/server.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"

namespace bench {

namespace {
// Start gives this to the services and sends it as the bearer token of its own snapshot request,
// so both ends agree.
constexpr const char* kIngestToken = "bench-ingest-token";
// The single quotes belong to the value: it is joined into SQL text as a literal, not bound as an
// argument.
constexpr const char* kStamp = "'2026-01-01T00:00:00Z'";

// Returns nullptr_t so that Start can print the cause and return a null pointer in one statement.
std::nullptr_t Missing(const std::string& what) {
  Fail(what);
  return nullptr;
}

// The same for functions that answer with a bool.
bool Refused(const std::string& what) {
  Fail(what);
  return false;
}
}  // namespace

std::string SourceRoot() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  return root ? root : POS_SOURCE_DIR;
}

// A file that cannot be opened gives an empty text, which the caller only notices when it parses
// or posts it.
std::string CafePackageText() {
  std::ifstream in(SourceRoot() + "/testdata/master-data/example-restaurant.json");
  std::stringstream package;
  package << in.rdbuf();
  return package.str();
}

::platform::Result<std::unique_ptr<::platform::sqlite::Database>> FreshDatabase(const std::filesystem::path& dir) {
  // Deletes nothing: the database is fresh only when dir holds no corvane.db yet.
  return MigratedDatabase(dir);
}

::platform::Result<std::unique_ptr<::platform::sqlite::Database>> MigratedDatabase(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::string path = (dir / "corvane.db").string();
  auto db = ::tarvos::platform::sqlite::Open(path);
  if (!db) return db;
  ::tarvos::platform::sqlite::MigrationPolicy policy{"tarvos", "0.1.26", "", tarvos::pos::infra::sqlite::RequiredSchema()};
  auto migrated = ::tarvos::platform::sqlite::MigrateDirWithPolicy(::platform::Context::Background(), **db, path,
                                               SourceRoot() + "/migrations/sqlite", policy);
  if (!migrated) return std::unexpected(migrated.error());
  return db;
}

// The field is matched with its colon, as the first word of a line: from "VmRSS: 20480 kB" the
// call for "VmRSS:" returns 20480, which ResidentMiB turns into 20.
double StatusOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double value = 0;
      status >> value;
      return value;
    }
    // Drops the rest of a line that did not match; otherwise its value and unit would be read as
    // the next keys.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

double ResidentMiB(pid_t pid) { return StatusOf(pid, "VmRSS:") / 1024; }

void SettleLog(::platform::sqlite::Database& db) {
  for (int tries = 0; tries < 50; ++tries) {
    int64_t busy = 1, log = 0, copied = 0;
    if (db.QueryRow(::platform::Context::Background(), "PRAGMA wal_checkpoint(TRUNCATE)", {}).Scan(busy, log, copied) &&
        busy == 0) {
      return;
    }
    // 50 tries with 20 ms between them make the limit of about one second; after that the caller
    // goes on with the log as it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Sorts the samples in place, so their order of arrival is lost. With 4 samples, p = 0.5 picks
// index 2, the third smallest; p = 1 would give index 4 and is held to 3.
double Series::Percentile(double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
}

bool Complain(const char* what, const httplib::Result& res) {
  // One count for the whole process, whatever the cause; atomic because terminals may complain
  // from several threads. The constant false lets a caller return the complaint directly.
  static std::atomic<int> printed{0};
  if (printed++ < 3) {
    std::fprintf(stderr, "%s: %s\n", what,
                 res ? (std::to_string(res->status) + " " + res->body).c_str() : httplib::to_string(res.error()).c_str());
  }
  return false;
}

// The index names both the client device and the table, so "bench-table-<index>" must have been
// added with AddTables before this terminal sells.
Terminal::Terminal(int port, int index) : http_("127.0.0.1", port), client_id_("bench-" + std::to_string(index)) {
  http_.set_keep_alive(true);
  // Headers and body go out in separate writes: without this each request
  // waits out the peer's delayed ACK.
  http_.set_tcp_nodelay(true);
  http_.set_read_timeout(std::chrono::seconds(30));
  table_id_ = "bench-table-" + std::to_string(index);
}

bool Terminal::Login() {
  auto res = http_.Post("/api/v1/auth/pin-login",
                        Json{{"node_device_id", kNode}, {"client_device_id", client_id_}, {"pin", "1234"}}.dump(),
                        "application/json");
  if (!res || res->status != 201) return Complain("pin-login", res);
  // Replaces the headers of an earlier login as a whole; the session id comes from the answer, the
  // rest is fixed for this terminal.
  headers_ = {{"X-Node-Device-ID", kNode},
              {"X-Client-Device-ID", client_id_},
              {"X-Actor-Employee-ID", "emp-mira"},
              {"X-Session-ID", Json::parse(res->body)["session"].value("id", "")}};
  return true;
}

std::optional<Json> Terminal::Created(const std::string& path, const std::string& body, Series* series) {
  auto start = Clock::now();
  auto res = http_.Post(path, headers_, body, "application/json");
  if (!res || res->status != 201) {
    Complain(path.c_str(), res);
    return std::nullopt;
  }
  // Only answers of 201 enter the series, and the time is taken before the body is parsed, so
  // parsing is not counted.
  if (series) series->Add(start);
  // Without exceptions, a body that is not JSON becomes a discarded value inside a filled
  // optional, so a filled result proves the status, not the body.
  return Json::parse(res->body, nullptr, false);
}

// Each request needs an id from the answer before it, so the steps run strictly in turn. The first
// failure ends the sale and leaves what was created so far in the database.
bool Terminal::Sale(Series& create, Series& line, Series& precheck, Series& payment) {
  auto order = Created("/api/v1/orders", Json{{"table_id", table_id_}, {"guest_count", 2}}.dump(), &create);
  if (!order) return false;
  const std::string base = "/api/v1/orders/" + order->value("id", "");
  for (const char* body : {R"({"menu_item_id":"menu-espresso","quantity":2})",
                           R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                           R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})",
                           R"({"menu_item_id":"menu-sparkling-water","quantity":1})"}) {
    if (!Created(base + "/lines", body, &line)) return false;
  }
  auto bill = Created(base + "/precheck", "{}", &precheck);
  if (!bill) return false;
  const std::string pay = "/api/v1/prechecks/" + bill->value("id", "") + "/payments";
  const int64_t total = bill->value("total", int64_t{0});
  // Cash takes a fixed 500 and the card the rest: a total of 1240 leaves 740. The split needs a
  // total above 500, so keep that in mind when changing the lines.
  if (!Created(pay, Json{{"method", "cash"}, {"amount", 500}, {"currency", "EUR"}}.dump(), &payment)) return false;
  return Created(pay, Json{{"method", "card"}, {"amount", total - 500}, {"currency", "EUR"}}.dump(), &payment)
      .has_value();
}

// Members are destroyed from last to first: the server goes before the router it calls, the router
// before the facade, and the store before the protector it was built with. Keep this order when
// adding one.
struct Corvane::Parts {
  std::unique_ptr<tarvos::platform::secret::SecretProtector> secrets;
  std::unique_ptr<tarvos::pos::infra::sqlite::Repository> repo;
  std::unique_ptr<tarvos::platform::tx::TxManager> tx;
  ::platform::idgen::UUIDGenerator ids;
  ::platform::clock::SystemClock system_clock;
  std::unique_ptr<tarvos::pos::app::facade::Service> facade;
  std::unique_ptr<tarvos::platform::http::Router> router;
  std::unique_ptr<tarvos::platform::http::Server> server;
};

// Below dir lie pos for the database, secrets for the key and archive for exports. A step that
// fails returns early, and the destructor then clears up whatever was built by that point.
std::unique_ptr<Corvane> Corvane::Start(const std::filesystem::path& dir, const Options& start) {
  auto ctx = ::platform::Context::Background();
  std::unique_ptr<Corvane> self(new Corvane());
  auto db = start.reuse ? MigratedDatabase(dir / "pos") : FreshDatabase(dir / "pos");
  if (!db) return Missing(db.error().Text());
  self->db_ = std::move(*db);
  // Holds a bare pointer to the database, so it has to be gone before db_ is closed.
  self->caches_ = std::make_unique<tarvos::platform::memory::CacheRelease>([db = self->db_.get()] { db->ReleaseMemory(); });
  const std::string t = kStamp;
  if (!start.reuse) {
    // Pairs the node under the id that kNode also holds; the login and the snapshot request send
    // that id. A reused database has this row from its first run.
    auto paired = self->db_->Exec(ctx,
                                  "INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, "
                                  "created_at, updated_at) VALUES ('local', 'edge-demo-01', 'rest-demo', 'paired', " +
                                      t + ", " + t + ", " + t + ")",
                                  {});
    if (!paired) return Missing(paired.error().Text());
  }
  auto secrets = tarvos::platform::secret::OpenKeyFileProtector((dir / "secrets/key").string());
  if (!secrets) return Missing(secrets.error().Text());
  self->parts_ = std::make_unique<Parts>();
  Parts& p = *self->parts_;
  p.secrets = std::move(*secrets);
  p.repo = std::make_unique<tarvos::pos::infra::sqlite::Repository>(*self->db_, *p.secrets);
  p.tx = std::make_unique<tarvos::platform::tx::TxManager>(*self->db_, tarvos::platform::tx::Threading::kWriterThread);
  tarvos::pos::app::facade::ServiceOptions options;
  options.module_version = "0.1.26";
  options.master_data_ingest_token = kIngestToken;
  // No printer ever answers here; a payment must not wait for one.
  options.print_confirmation_wait = std::chrono::nanoseconds(0);
  options.archive_dir = (dir / "archive").string();
  // Without a clock from the caller the one inside Parts serves, which lives as long as the
  // facade.
  p.facade = tarvos::pos::app::facade::NewServiceWithOptions(tarvos::pos::app::facade::RepositoriesOf(*p.repo), *p.tx,
                                                             p.ids, start.clock ? *start.clock : p.system_clock,
                                                             std::move(options));
  p.router = tarvos::pos::api::NewRouter(*p.facade);
  // Every simulated terminal connects from the one loopback address.
  tarvos::platform::http::ServerOptions server_options;
  server_options.max_connections_per_peer = 0;
  server_options.inline_paths = {"/health"};  // as start-up sets it
  // Port 0 lets the system choose a free port, so several runs can go side by side; the number is
  // known only after Listen.
  p.server = std::make_unique<tarvos::platform::http::Server>("127.0.0.1:0", p.router->AsHandler(), server_options);
  if (auto listening = p.server->Listen(); !listening) return Missing(listening.error().Text());
  // The thread uses a bare pointer to the server, so it must be joined before parts_ is released.
  self->serving_ = std::thread([server = p.server.get()] { (void)server->Serve(); });
  self->port_ = p.server->BoundPort();
  if (start.reuse) return self;

  // The café is loaded through the running server's own route, so serving has to begin first.
  httplib::Client setup("127.0.0.1", self->port_);
  auto loaded = setup.Post("/api/v1/sync/master-data/snapshots",
                           {{"Authorization", std::string("Bearer ") + kIngestToken}, {"X-Node-Device-ID", kNode}},
                           CafePackageText(), "application/json");
  if (!loaded || loaded->status != 200) return Missing("master data: " + (loaded ? loaded->body : "no answer"));
  return self;
}

// These dereference parts_, which is set in each Corvane that Start hands out; the references end
// with it.
tarvos::pos::app::facade::Service& Corvane::facade() { return *parts_->facade; }
tarvos::pos::infra::sqlite::Repository& Corvane::repo() { return *parts_->repo; }
tarvos::platform::tx::TxManager& Corvane::tx() { return *parts_->tx; }

// Shutdown comes first because it ends Serve, without which the join would wait forever. Only then
// may the parts go, and the database they refer to last. The checks cover a Start that failed
// before parts, thread or database existed.
Corvane::~Corvane() {
  if (parts_ && parts_->server) (void)parts_->server->Shutdown(std::chrono::seconds(10));
  if (serving_.joinable()) serving_.join();
  parts_.reset();
  caches_.reset();
  if (db_) db_->Close();
}

bool Corvane::AddTables(const std::vector<std::string>& ids) {
  auto ctx = ::platform::Context::Background();
  auto conn = db_->Acquire(ctx);
  if (!conn) return Refused(conn.error().Text());
  const std::string t = kStamp;
  if (auto begun = conn->Exec(ctx, "BEGIN", {}); !begun) return Refused(begun.error().Text());
  // The id also serves as the table's name. An id already there is skipped without an error, so a
  // rerun on a reused node works.
  for (const auto& id : ids) {
    auto table = conn->Exec(ctx,
                            "INSERT OR IGNORE INTO tables (id, restaurant_id, hall_id, section_id, name, seats, created_at, "
                            "updated_at) VALUES (?, 'rest-demo', 'hall-main', 'sec-cafe-room', ?, 2, " + t + ", " + t + ")",
                            {id, id});
    if (!table) return Refused(table.error().Text());
  }
  auto committed = conn->Exec(ctx, "COMMIT", {});
  return committed || Refused(committed.error().Text());
}

// The manager must be logged in, and each route must answer 201.
bool Corvane::AddPrintRoutes(Terminal& manager) {
  for (const char* route : {R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})",
                            R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})"}) {
    if (!manager.Created("/api/v1/print-routing/routes", route)) return false;
  }
  return true;
}

// Stops at the first step that fails. A node whose routes exist opens shift and till by itself, as
// archive_apply does.
bool Corvane::OpenDay(Terminal& manager) {
  return AddPrintRoutes(manager) &&
         manager.Created("/api/v1/employee-shifts/open",
                         R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})") &&
         manager.Created("/api/v1/cash-shifts/open", R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                                                     R"("opened_by_employee_id":"emp-mira","opening_cash_amount":5000})");
}

}  // namespace bench
