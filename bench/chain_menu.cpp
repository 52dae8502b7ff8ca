// A chain's master data on one node: a full snapshot with a large catalog and
// menu decoded, validated and applied as the cloud's package arrives, then
// incremental packages of changed prices; beside a bare floor that writes the
// same rows with one prepared statement per table in one transaction.
//   build/bench/chain_menu --items 20000 --prices 60000 --modifiers 2000
// A price is a menu item row here (one price each), so --prices menu items are
// spread over the --items catalog items.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_cafe.h"
#include "platform/context/context.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/app/mastersync/package.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace {

using bench::Clock;
using bench::Fail;
using bench::Json;
namespace mastersync = ::tarvos::pos::app::mastersync;

// The defaults of the flags. main raises each to at least 1 and holds incremental to at most
// prices; the remainders taken below divide by items and prices and rely on that.
struct Sizes {
  int items = 20000;
  int prices = 60000;
  int modifiers = 2000;
  // Menu items in one price change, and below it how many such changes are timed.
  int incremental = 100;
  int rounds = 20;
};

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Lets VmHWM measure from now on.
void ResetPeak() {
  // Writing 5 here sets the peak resident size back to the present one. If the file cannot be
  // opened, VmHWM keeps the highest value since the process began, and the growth printed at the
  // end includes building the package.
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

// The example café's package with a chain's catalog laid over it, so every
// reference it needs (restaurant, tax profile, currency) is already valid.
Json ChainPackage(const Sizes& sizes) {
  Json p = Json::parse(bench::CafePackageText());
  // These replace the café's own values. Version 2 is also what Floor writes into its rows, and
  // PriceChange continues from 3.
  p["sync_mode"] = "full_snapshot";
  p["full_snapshot_reason"] = "node_role_changed";
  p["cloud_version"] = 2;
  // One folder for every 200 items, and at least one: 20000 items give 100 folders, and item 250
  // lands in cf-50. The rows are added behind the café's own, which stay in the package.
  const int folders = std::max(1, sizes.items / 200);
  for (int f = 0; f < folders; ++f) {
    p["folders"].push_back({{"id", "cf-" + std::to_string(f)}, {"name", "Folder " + std::to_string(f)},
                            {"sort_order", f}, {"active", true}});
  }
  for (int i = 0; i < sizes.items; ++i) {
    const std::string n = std::to_string(i);
    p["catalog_items"].push_back({{"id", "ci-" + n}, {"type", "dish"}, {"folder_id", "cf-" + std::to_string(i % folders)},
                                  {"name", "Dish " + n}, {"sku", "SKU-" + n}, {"base_unit", "pcs"},
                                  {"accounting_category", "food"}, {"active", true}});
  }
  // Menu items go round the catalog: with 20000 items, mi-20005 sells ci-5, so the default 60000
  // prices give each dish three. Prices run from 100 to 5099 and then start again.
  for (int m = 0; m < sizes.prices; ++m) {
    const std::string n = std::to_string(m);
    p["menu_items"].push_back({{"id", "mi-" + n}, {"catalog_item_id", "ci-" + std::to_string(m % sizes.items)},
                               {"name", "Dish " + n}, {"price", 100 + m % 5000}, {"currency", "EUR"},
                               {"tax_profile_id", "tax-vat-standard"}, {"runtime_status", "available"},
                               {"active", true}});
  }
  // About ten options to a group, and at least one group: 2000 modifiers give 200 groups, while 25
  // give two, with 13 and 12 options.
  const int groups = std::max(1, sizes.modifiers / 10);
  for (int g = 0; g < groups; ++g) {
    const std::string n = std::to_string(g);
    p["modifier_groups"].push_back({{"id", "mg-" + n}, {"restaurant_id", "rest-demo"}, {"name", "Group " + n},
                                    {"required", false}, {"min_count", 0}, {"max_count", 3}, {"active", true}});
    // Group g is bound to dish g, so with the defaults only the first 200 dishes carry modifiers.
    // With fewer dishes than groups the count wraps round and a dish gets several.
    p["modifier_bindings"].push_back({{"id", "mb-" + n}, {"restaurant_id", "rest-demo"}, {"modifier_group_id", "mg-" + n},
                                      {"target_type", "catalog_item"}, {"target_id", "ci-" + std::to_string(g % sizes.items)},
                                      {"sort_order", 1}, {"active", true}});
  }
  for (int o = 0; o < sizes.modifiers; ++o) {
    const std::string n = std::to_string(o);
    // Options are dealt to the groups in turn: with 200 groups, mo-405 belongs to mg-5. Their
    // prices run from 0 to 490 in steps of 10.
    p["modifier_options"].push_back({{"id", "mo-" + n}, {"restaurant_id", "rest-demo"},
                                     {"modifier_group_id", "mg-" + std::to_string(o % groups)}, {"name", "Option " + n},
                                     {"price_minor", 10 * (o % 50)}, {"active", true}});
  }
  return p;
}

// 100 menu items of the chain with a new price, as the cloud sends a change.
Json PriceChange(const Sizes& sizes, int round) {
  // The version rises by one with each round, so every package is newer than the one before it.
  Json p = {{"node_device_id", bench::kNode},   {"restaurant_id", "rest-demo"}, {"sync_mode", "incremental"},
            {"cloud_version", 3 + round},       {"menu_items", Json::array()}};
  for (int k = 0; k < sizes.incremental; ++k) {
    // Steps of 37 scatter the changes over the menu. With the defaults, round 2 and k = 3 give 200
    // + 111 = 311, so mi-311 gets the price 205. The largest step within a package, 99 * 37 =
    // 3663, stays below 60000, so no id comes twice in it.
    const int m = (round * sizes.incremental + k * 37) % sizes.prices;
    const std::string n = std::to_string(m);
    // A changed item is sent as a whole row, not as a price alone. The other fields repeat what
    // ChainPackage made for the same m, so its formulas must stay the same in both places.
    p["menu_items"].push_back({{"id", "mi-" + n}, {"catalog_item_id", "ci-" + std::to_string(m % sizes.items)},
                               {"name", "Dish " + n}, {"price", 200 + round + k}, {"currency", "EUR"},
                               {"tax_profile_id", "tax-vat-standard"}, {"runtime_status", "available"},
                               {"active", true}});
  }
  return p;
}

// The package as the ingest route hands it to the service: decoded strictly
// from its text, origin and node set from the request.
::platform::Result<mastersync::ApplyMasterDataResult> Apply(bench::Corvane& node, const std::string& text) {
  // Starting from the text puts decoding inside the time the caller measures, as it would be on a
  // node.
  auto command = ::tarvos::pos::domain::wire::Unmarshal<mastersync::ApplyMasterDataCommand>(text);
  if (!command) return std::unexpected(command.error());
  // Set after decoding, so these two win over anything the text says about them.
  command->meta.origin = std::string(::tarvos::pos::app::shared::kOriginCloudSync);
  command->meta.node_device_id = bench::kNode;
  // Calls the service directly; the node's HTTP server is running but takes no part, so the
  // figures hold no transport.
  return node.facade().ApplyMasterData(::platform::Context::Background(), std::move(*command));
}

// The floor: the same catalog, menu and modifier rows parsed from the same
// text and written with one prepared insert per table in one transaction into
// a fresh database; no record types, no validation, no read before a write.
::platform::Status Floor(::platform::sqlite::Database& db, const std::string& text) {
  // Parsing is part of the measured floor, because Apply also starts from the text.
  auto ctx = ::platform::Context::Background();
  Json p = Json::parse(text);
  auto conn = db.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  // Takes the write lock at once instead of at the first insert. All six tables share this
  // transaction, so the floor pays for a single commit.
  if (auto begun = conn->Exec(ctx, "BEGIN IMMEDIATE", {}); !begun) return std::unexpected(begun.error());
  const std::string t = "2026-12-17T00:00:00.000000000Z";
  // Writes one array of the package: bind turns a row into arguments in the order of the
  // statement's question marks, and the first insert that fails ends the run. An array the package
  // lacks writes nothing.
  auto each = [&](const char* array, const std::string& sql, auto bind) -> ::platform::Status {
    for (const auto& r : p[array]) {
      const auto args = bind(r);
      if (auto done = conn->ExecContext(ctx, sql, args); !done) return std::unexpected(done.error());
    }
    return {};
  };
  using Args = std::vector<::platform::sqlite::Arg>;
  // A key the row lacks becomes an empty string, so the insert binds text and not NULL.
  auto s = [](const Json& r, const char* k) { return r.value(k, std::string()); };
  // The tables go from parents to children: folders, dishes, menu items, then groups ahead of the
  // options and bindings that name them.
  if (auto w = each("folders",
                    "INSERT OR REPLACE INTO catalog_folders (id, parent_id, name, sort_order, active, cloud_version, "
                    "last_synced_at) VALUES (?, NULL, ?, ?, ?, 2, ?)",
                    [&](const Json& r) {
                      // Five arguments for five question marks; parent_id and the version 2 are
                      // fixed in the statement, and every folder is written as active.
                      return Args{s(r, "id"), s(r, "name"), r.value("sort_order", int64_t{0}), true, t};
                    });
      !w) {
    return w;
  }
  if (auto w = each("catalog_items",
                    "INSERT OR REPLACE INTO catalog_items (id, type, folder_id, name, sku, base_unit, "
                    "accounting_category, qr_confirmation_enabled, single_unit_per_line, validity_mode, active, "
                    "created_at, updated_at, cloud_version, last_synced_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, '', 1, ?, ?, 2, ?)",
                    [&](const Json& r) {
                      // The last three arguments are the same stamp for created_at, updated_at and
                      // last_synced_at. The confirmation, single-unit and validity columns are
                      // constants in the statement, since ChainPackage sends nothing for them.
                      return Args{s(r, "id"), s(r, "type"), s(r, "folder_id"), s(r, "name"), s(r, "sku"),
                                  s(r, "base_unit"), s(r, "accounting_category"), t, t, t};
                    });
      !w) {
    return w;
  }
  if (auto w = each("menu_items",
                    "INSERT OR REPLACE INTO menu_items (id, catalog_item_id, name, price, currency, tax_profile_id, "
                    "runtime_status, active, created_at, updated_at, cloud_version, last_synced_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 2, ?)",
                    [&](const Json& r) {
                      // The price is read as a 64-bit integer and is 0 when the row has none.
                      return Args{s(r, "id"), s(r, "catalog_item_id"), s(r, "name"), r.value("price", int64_t{0}),
                                  s(r, "currency"), s(r, "tax_profile_id"), s(r, "runtime_status"), t, t, t};
                    });
      !w) {
    return w;
  }
  if (auto w = each("modifier_groups",
                    "INSERT OR REPLACE INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count, "
                    "active, cloud_version, last_synced_at) VALUES (?, ?, ?, ?, ?, ?, 1, 2, ?)",
                    [&](const Json& r) {
                      return Args{s(r, "id"), s(r, "restaurant_id"), s(r, "name"), r.value("required", false),
                                  r.value("min_count", int64_t{0}), r.value("max_count", int64_t{0}), t};
                    });
      !w) {
    return w;
  }
  if (auto w = each("modifier_options",
                    "INSERT OR REPLACE INTO modifier_options (id, restaurant_id, modifier_group_id, name, price_minor, "
                    "active, cloud_version, last_synced_at) VALUES (?, ?, ?, ?, ?, 1, 2, ?)",
                    [&](const Json& r) {
                      return Args{s(r, "id"), s(r, "restaurant_id"), s(r, "modifier_group_id"), s(r, "name"),
                                  r.value("price_minor", int64_t{0}), t};
                    });
      !w) {
    return w;
  }
  // The package calls the array modifier_bindings, the table is modifier_group_bindings; the two
  // names differ on purpose here.
  if (auto w = each("modifier_bindings",
                    "INSERT OR REPLACE INTO modifier_group_bindings (id, restaurant_id, modifier_group_id, "
                    "target_type, target_id, sort_order, active, cloud_version, last_synced_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, 1, 2, ?)",
                    [&](const Json& r) {
                      return Args{s(r, "id"), s(r, "restaurant_id"), s(r, "modifier_group_id"), s(r, "target_type"),
                                  s(r, "target_id"), r.value("sort_order", int64_t{0}), t};
                    });
      !w) {
    return w;
  }
  // Inside the measured time, so the floor includes making its rows durable and not just the
  // inserts.
  if (auto committed = conn->Exec(ctx, "COMMIT", {}); !committed) return std::unexpected(committed.error());
  return {};
}

// The first occurrence counts. A flag at the very end has no value and is passed over, unknown
// flags are ignored, and a value that is no number reads as 0, which main then raises to 1.
int ParseFlag(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  sizes.items = std::max(1, ParseFlag(argc, argv, "--items", sizes.items));
  sizes.prices = std::max(1, ParseFlag(argc, argv, "--prices", sizes.prices));
  sizes.modifiers = std::max(1, ParseFlag(argc, argv, "--modifiers", sizes.modifiers));
  // Has to follow the line for prices, whose final value is the upper bound here; as prices is at
  // least 1, the bounds cannot cross.
  sizes.incremental = std::clamp(ParseFlag(argc, argv, "--incremental", sizes.incremental), 1, sizes.prices);
  sizes.rounds = std::max(1, ParseFlag(argc, argv, "--rounds", sizes.rounds));

  // The process id keeps runs at the same time apart; the removal clears what an earlier process
  // with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("chain_menu_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Declared ahead of the node and the floor's database, so it is destroyed after them, and the
  // files go only once both are closed, also when main returns early.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};

  // Built once and held to the end: the node and the floor work from the very same text, and its
  // memory is already part of the figure taken before the apply.
  const std::string snapshot = ChainPackage(sizes).dump();
  std::printf("chain snapshot: %d catalog items, %d menu items (prices), %d modifier options; %.1f MB of JSON\n",
              sizes.items, sizes.prices, sizes.modifiers, snapshot.size() / 1e6);

  // The node starts from the café already applied, as a node in service.
  auto node = bench::Corvane::Start(dir / "node");
  if (!node) return 1;
  // A database of its own, so neither side finds the other's rows or shares its log.
  auto floor_db = bench::FreshDatabase(dir / "floor");
  if (!floor_db) return Fail(floor_db.error().Text());

  // What building the package took is the cloud's side, not the node's.
  ::malloc_trim(0);
  // Read after the trim, which hands freed heap back to the system; otherwise leftovers from
  // building the package would hide part of the apply's growth.
  const double rss_before = bench::StatusOf(::getpid(), "VmRSS:") / 1024;
  ResetPeak();
  auto start = Clock::now();
  auto applied = Apply(*node, snapshot);
  const double apply_ms = Ms(start);
  // Has to be read before Floor runs, since Floor parses the whole text itself and could raise the
  // peak.
  const double peak = bench::StatusOf(::getpid(), "VmHWM:") / 1024;
  if (!applied) return Fail("snapshot: " + applied.error().Text());

  start = Clock::now();
  if (auto floored = Floor(**floor_db, snapshot); !floored) return Fail("floor: " + floored.error().Text());
  const double floor_ms = Ms(start);

  std::vector<double> incremental;
  for (int round = 0; round < sizes.rounds; ++round) {
    // Building and writing out the package stays outside the clock; only the node's work on it is
    // timed.
    const std::string change = PriceChange(sizes, round).dump();
    start = Clock::now();
    auto changed = Apply(*node, change);
    incremental.push_back(Ms(start));
    if (!changed) return Fail("price change: " + changed.error().Text());
  }
  // Sorted so that the middle and last elements give median and maximum. For an even count the
  // upper of the two middle values is taken: of 20 rounds, the eleventh smallest.
  std::sort(incremental.begin(), incremental.end());
  (*floor_db)->Close();

  // The targets are only printed beside the figures; missing one does not change the exit code.
  std::printf("full snapshot, decode + validate + apply: %8.0f ms   (target < 5000 ms)\n", apply_ms);
  // A ratio of 3 means that the node took three times as long as the bare inserts.
  std::printf("floor, parse + one prepared insert per row: %6.0f ms   ratio %.2f\n", floor_ms, apply_ms / floor_ms);
  std::printf("resident memory: %.0f MB before (the package text held), peak %.0f MB during the apply, "
              "+%.0f MB   (target < 200 MB)\n",
              rss_before, peak, peak - rss_before);
  std::printf("incremental package of %d prices: median %.1f ms, max %.1f ms over %d   (target < 50 ms)\n",
              sizes.incremental, incremental[incremental.size() / 2], incremental.back(), sizes.rounds);
  return 0;
}
