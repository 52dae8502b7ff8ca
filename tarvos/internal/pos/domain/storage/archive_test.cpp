/*
 * Checks the JSON form of the archive manifest and of one exported row line, in both directions. A
 * shared fixture is encoded with ToJSON, its keys and selected values are checked, and the result
 * goes back through FromJSON. Further tests change the encoded JSON before decoding, which
 * separates what the decoder tolerates, unknown keys, from what it refuses, known keys of the
 * wrong kind. Refusals are expected as error results carrying ErrInvalidOperation, not as
 * exceptions.
 */
#include "tarvos/internal/pos/domain/storage/archive.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::domain::storage {
namespace {

// Builds a manifest with most fields filled, so that an encoding slip shows up in a test. The
// blocked flag, its reason and the source device code stay at their defaults, because the key test
// also covers how unset fields are written.
ArchiveManifest SampleManifest() {
  ArchiveManifest m;
  m.version = std::string(kArchiveManifestVersion);
  m.mode = std::string(kModeExportOnly);
  m.result_mode = std::string(kModeExportOnly);
  m.destructive_apply_supported = true;
  // Nine fractional digits make a loss of nanoseconds visible in the round trip. The result is
  // dereferenced unchecked, which relies on this literal being valid.
  m.generated_at = *::platform::clock::ParseRFC3339("2025-03-10T09:00:00.123456789Z");
  m.archive_id = "a1";
  m.cutoff_business_date_local = "2025-03-01";
  m.archive_path = "/var/archives/a1/archive.jsonl";
  m.manifest_path = "/var/archives/a1/manifest.json";
  m.sha256 = std::string(64, 'a');
  // These numbers are for encoding tests: TableRowsTotal() would give 2 here, not 5, and no test
  // in this file compares the two.
  m.counts.closed_orders = 2;
  m.counts.archived_rows = 5;
  m.business_date_range = {"2025-02-01", "2025-02-28"};
  m.tables = std::vector<ArchiveTableManifest>{{"orders", 2, true, std::string(kTableContentRows)},
                                               {std::string(kOutboxSummaryTable), 0, false,
                                                std::string(kTableContentSummaryWithoutPayload)}};
  m.source.sqlite.page_count = 10;
  m.source.source_node_device_id = "node-1";
  m.source.runtime_versions = {ArchiveMetadataRow{{"module_name", "pos"}, {"module_version", "1.2.0"}}};
  // An engaged but empty list must come out as [], whereas leaving it unset would give null.
  m.block_reasons = std::vector<std::string>{};
  m.financial_ledger_protected = true;
  m.immutable_snapshots_protected = true;
  m.export_created = true;
  return m;
}

// The comparison covers order as well as presence, so an added, dropped or moved manifest key
// fails here and the expected list must change with it.
TEST(ArchiveManifestJSON, WritesKeysInFieldOrderAndRoundTrips) {
  auto m = SampleManifest();
  auto j = m.ToJSON();
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "mode", "result_mode", "destructive_apply_supported",
                                            "runtime_rows_deleted", "generated_at", "archive_id",
                                            "cutoff_business_date_local", "archive_path", "manifest_path", "sha256",
                                            "counts", "business_date_range", "tables", "source", "blocked",
                                            "block_reasons", "financial_ledger_protected",
                                            "immutable_snapshots_protected", "export_created"}))
      << "an empty reason is left out";
  EXPECT_EQ(j["block_reasons"], wire::Json::array()) << "filled with nothing: an empty list";
  EXPECT_EQ(j["counts"]["blocking_outbox_messages"], 0);
  EXPECT_EQ(j["source"]["sqlite"]["page_count"], 10);
  EXPECT_FALSE(j["source"].contains("source_device_code"));
  EXPECT_FALSE(j["source"].contains("schema_migrations"));

  auto back = ArchiveManifest::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  // The decoded manifest is compared through its re-encoded JSON. That alone would miss a fraction
  // cut off while writing, since both sides would be cut alike, so generated_at is also compared
  // with the original value.
  EXPECT_EQ(back->ToJSON(), j);
  EXPECT_EQ(back->generated_at, m.generated_at);
  EXPECT_EQ(back->source.runtime_versions[0].at("module_version"), "1.2.0");
}

// The counterpart of the fixture's empty list: a default manifest writes null, and reading null
// must leave the optional unset rather than turn it into an empty list.
TEST(ArchiveManifestJSON, UnfilledListsAreNullAndReadBackUnfilled) {
  ArchiveManifest m;
  auto j = m.ToJSON();
  EXPECT_TRUE(j["tables"].is_null());
  EXPECT_TRUE(j["block_reasons"].is_null());
  auto back = ArchiveManifest::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_FALSE(back->tables.has_value());
  EXPECT_FALSE(back->block_reasons.has_value());
}

// Adds a foreign key to the top level, a nested record, a doubly nested record and a list element,
// because skipping unknown keys at the top does not by itself cover the records inside.
TEST(ArchiveManifestJSON, IgnoresUnknownKeysAtEveryLevel) {
  auto j = SampleManifest().ToJSON();
  j["written_by"] = "a later node";
  j["counts"]["kitchen_modifiers"] = 4;
  j["source"]["sqlite"]["wal_pages"] = 3;
  j["tables"][0]["compression"] = "none";
  auto back = ArchiveManifest::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->counts.closed_orders, 2);
  EXPECT_EQ(back->source.sqlite.page_count, 10);
  EXPECT_EQ((*back->tables)[0].name, "orders");
}

// Leniency ends at declared keys: the string "false" is not accepted for a boolean, and an array
// in place of the manifest object is refused too.
TEST(ArchiveManifestJSON, RefusesKnownKeysOfTheWrongKind) {
  auto j = SampleManifest().ToJSON();
  j["runtime_rows_deleted"] = "false";
  auto got = ArchiveManifest::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
  EXPECT_FALSE(ArchiveManifest::FromJSON(wire::Json::array()).has_value());
}

TEST(ArchiveExportRowJSON, WritesTableThenRowWithColumnsInByteOrder) {
  ArchiveExportRow line;
  line.table = "orders";
  line.row = ArchiveMetadataRow{{"id", "o1"}, {"Zeta", 1}, {"_x", nullptr}, {"closed_at", "2025-02-01T10:00:00Z"},
                                {"note", "<b>&"}};
  EXPECT_EQ(wire::Marshal(line.ToJSON()),
            R"({"table":"orders","row":{"Zeta":1,"_x":null,"closed_at":"2025-02-01T10:00:00Z","id":"o1",)"
            R"("note":"\u003cb\u003e\u0026"}})");
}

TEST(ArchiveExportRowJSON, DecodesRowObjectsOnly) {
  // The keys arrive in reverse order with an extra "x", and neither may matter to the decoder.
  auto ok = ArchiveExportRow::FromJSON(wire::Json::parse(R"({"row":{"id":"c1","total":100},"table":"checks","x":1})"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->table, "checks");
  EXPECT_EQ(ok->row.at("total"), 100);

  // These are all well-formed JSON, so parsing succeeds and the refusal has to come from FromJSON:
  // a row that is an array, a numeric table name, and a line that is no object.
  for (const char* bad : {R"({"table":"checks","row":[1]})", R"({"table":7,"row":{}})", R"([1,2])", R"("line")"}) {
    auto got = ArchiveExportRow::FromJSON(wire::Json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << bad;
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::storage
