/*
 * Runs the device store against a real SQLite database: tests write through the store, read back
 * through it, and use raw SQL where the stored form itself matters or where the store could not
 * produce a value. The base fixture supplies the context, the database, the transaction runner and
 * a directory; SetUp adds a key-file protector and a store that borrows it. The sample builders
 * share rest-1 and, for clients and provisioning, node-1, so a test changes just the fields it is
 * about. Several tests follow the credentials token from clear text into its protected column and
 * back, including stored values that do not open.
 */
#include "tarvos/internal/pos/infra/sqlite/device_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace secret = ::tarvos::platform::secret;
using ::platform::Status;
using ::tarvos::pos::domain::device::ClientDevice;
using ::tarvos::pos::domain::device::Device;
using ::tarvos::pos::domain::device::EdgeNodeIdentity;
using ::tarvos::pos::domain::device::EdgeProvisioningState;

using testing::At;

// Compares the error's identity, not its text. A result that holds a value gives false before
// error() is reached.
template <class T>
bool IsNotFound(const ::platform::Result<T>& r) {
  return !r && r.error().Is(domain::ErrNotFound);
}

// DatabaseBytes output is searched for this text, so it must not occur in any other sample value.
constexpr std::string_view kToken = "sync-bearer-7f3a9c1e5b2d";

class DeviceStoreTest : public testing::StoreFixture {
 protected:
  // The base part has to run first, because the key path needs dir_ and the store needs db_.
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would run on a fixture that is half built.
    if (HasFatalFailure()) return;
    auto opened = secret::OpenKeyFileProtector(dir_.Join("secrets/credentials.key"));
    ASSERT_TRUE(opened) << opened.error().Text();
    secrets_ = std::move(*opened);
    // The store keeps a reference to the protector, so secrets_ must be filled before it is
    // dereferenced here and must stay in place while the store is used.
    store_ = std::make_unique<DeviceStore>(*db_, *secrets_);
  }

  // The three times differ, so swapped columns or a lost fraction show up in a round trip:
  // 05:00:00, 05:00:00.25 and 06:30:00.123456789. The last argument of At counts nanoseconds.
  static Device SampleDevice(std::string id, bool active) {
    return Device{std::move(id), "rest-1", "POS-01", "Front till", "terminal", active,
                  At(5, 0, 0),   At(5, 0, 0, 250000000), At(6, 30, 0, 123456789)};
  }

  // The row id is derived from the client id: "tab-1" gives "cd-tab-1". A test that stores the
  // same client twice must therefore set another id, or the two rows share that as well. All four
  // times start at 05:00:00, which makes a later touch visible.
  static ClientDevice SampleClient(std::string client_id) {
    return ClientDevice{"cd-" + client_id, "rest-1", "node-1", client_id, "active",
                        At(5, 0, 0),       At(5, 0, 0),       At(5, 0, 0), At(5, 0, 0)};
  }

  // A paired node with a token and no last error. The empty error text is stored as NULL.
  static EdgeProvisioningState SampleState() {
    return EdgeProvisioningState{"local",   "node-1", "https://cloud.example", "rest-1", "paired",
                                 "bearer",  std::string(kToken), "",        At(5, 0, 0), At(5, 0, 0)};
  }

  // Every byte the database has on disk: the main file and its write-ahead log.
  std::string DatabaseBytes() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      // SQLite names its side files by adding a suffix to the database name, so the prefix also
      // takes in the write-ahead log. A row just written may still be there and not yet in the
      // main file.
      if (!entry.path().filename().string().starts_with("corvane.db")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  // Reads the column past the store, so the caller sees the protected form. A NULL column gives
  // nullopt. The check is an EXPECT because ASSERT needs a function that returns void; after a
  // failed read the test is marked failed and goes on.
  std::optional<std::string> StoredToken() {
    std::optional<std::string> token;
    auto st = db_->QueryRow(ctx_, "SELECT credentials_token FROM edge_provisioning_state WHERE id = 'local'", {})
                  .Scan(token);
    EXPECT_TRUE(st) << st.error().Text();
    return token;
  }

  // Members are destroyed in reverse order, so the store goes before the protector it refers to.
  // Keep this declaration above store_.
  std::unique_ptr<secret::SecretProtector> secrets_;
  std::unique_ptr<DeviceStore> store_;
};

TEST_F(DeviceStoreTest, DeviceRoundTripAndMissingRow) {
  ASSERT_TRUE(store_->CreateDevice(ctx_, SampleDevice("dev-1", true)));
  auto got = store_->GetDevice(ctx_, "dev-1");
  ASSERT_TRUE(got) << got.error().Text();
  Device want = SampleDevice("dev-1", true);
  EXPECT_EQ(got->id, want.id);
  EXPECT_EQ(got->restaurant_id, want.restaurant_id);
  EXPECT_EQ(got->device_code, want.device_code);
  EXPECT_EQ(got->name, want.name);
  EXPECT_EQ(got->type, want.type);
  EXPECT_TRUE(got->active);
  EXPECT_EQ(got->registered_at, want.registered_at);
  EXPECT_EQ(got->created_at, want.created_at);
  EXPECT_EQ(got->updated_at, want.updated_at);

  auto missing = store_->GetDevice(ctx_, "dev-404");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
  // Pins the plain text as well as the identity, so that no SQL detail slips into the message.
  EXPECT_EQ(missing.error().Text(), "not found");

  // Repeats the id with another active flag. The insert must be refused as a duplicate, not
  // overwrite the first row.
  auto again = store_->CreateDevice(ctx_, SampleDevice("dev-1", false));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource)) << again.error().Text();
}

TEST_F(DeviceStoreTest, ActiveOnlyWhenTheColumnHoldsOne) {
  ASSERT_TRUE(store_->CreateDevice(ctx_, SampleDevice("dev-off", false)));
  auto off = store_->GetDevice(ctx_, "dev-off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->active);

  // The values 2 and -1 are what tell "equal to one" from "not zero": both must read as inactive.
  struct Case {
    std::string stored;
    bool want;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}};
  ASSERT_TRUE(store_->CreateDevice(ctx_, SampleDevice("dev-raw", true)));
  for (const auto& c : cases) {
    // Goes through raw SQL because a bool field cannot carry 2 or -1 into the column.
    Exec("UPDATE devices SET active = " + c.stored + " WHERE id = 'dev-raw'");
    auto got = store_->GetDevice(ctx_, "dev-raw");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->active, c.want) << "active = " << c.stored;
  }
}

TEST_F(DeviceStoreTest, UnparsableStoredTimeReadsAsZero) {
  ASSERT_TRUE(store_->CreateDevice(ctx_, SampleDevice("dev-1", true)));
  // Damages one column only. The read must still succeed, with the zero time for that field, while
  // created_at keeps its quarter second.
  Exec("UPDATE devices SET registered_at = 'not a time' WHERE id = 'dev-1'");
  auto got = store_->GetDevice(ctx_, "dev-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->registered_at, kZeroTime);
  EXPECT_EQ(got->created_at, At(5, 0, 0, 250000000));
}

TEST_F(DeviceStoreTest, ClientDeviceFoundByThePair) {
  ASSERT_TRUE(store_->CreateClientDevice(ctx_, SampleClient("tab-1")));
  // The same client under a second node, with its own row id. Both inserts must succeed, which
  // shows that the client id alone is not unique.
  ClientDevice other_node = SampleClient("tab-1");
  other_node.id = "cd-other";
  other_node.node_device_id = "node-2";
  ASSERT_TRUE(store_->CreateClientDevice(ctx_, other_node));

  auto got = store_->GetClientDevice(ctx_, "node-1", "tab-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "cd-tab-1");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->status, "active");
  EXPECT_EQ(got->first_seen_at, At(5, 0, 0));

  // The first pair misses on the client and the second on the node, so a lookup that ignored
  // either half would find a row here.
  for (auto [node, client] : {std::pair{"node-1", "tab-2"}, std::pair{"node-3", "tab-1"}}) {
    auto missing = store_->GetClientDevice(ctx_, node, client);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "not found") << node << "/" << client;
  }

  // The row id is new and the pair is not, so the refusal comes from the pair and not from the id.
  ClientDevice same_pair = SampleClient("tab-1");
  same_pair.id = "cd-new-id";
  auto dup = store_->CreateClientDevice(ctx_, same_pair);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource)) << dup.error().Text();
}

TEST_F(DeviceStoreTest, TouchStampsOnlyActiveClientDevices) {
  ASSERT_TRUE(store_->CreateClientDevice(ctx_, SampleClient("tab-1")));
  ClientDevice blocked = SampleClient("tab-blocked");
  blocked.status = "blocked";
  ASSERT_TRUE(store_->CreateClientDevice(ctx_, blocked));

  // The time goes in as text, and its ".5" reads back as 500000000 nanoseconds. last_seen_at and
  // updated_at move together; first_seen_at and created_at stay at 05:00:00.
  ASSERT_TRUE(store_->TouchClientDevice(ctx_, "node-1", "tab-1", "2025-03-01T09:15:00.5Z"));
  auto touched = store_->GetClientDevice(ctx_, "node-1", "tab-1");
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->last_seen_at, At(9, 15, 0, 500000000));
  EXPECT_EQ(touched->updated_at, At(9, 15, 0, 500000000));
  EXPECT_EQ(touched->first_seen_at, At(5, 0, 0));
  EXPECT_EQ(touched->created_at, At(5, 0, 0));

  // A blocked client and an unknown one give the same answer, so a caller cannot tell them apart
  // by the error.
  for (std::string client : {"tab-blocked", "tab-unknown"}) {
    auto st = store_->TouchClientDevice(ctx_, "node-1", client, "2025-03-01T10:00:00Z");
    ASSERT_FALSE(st) << client;
    EXPECT_EQ(st.error().Text(), "not found") << client;
  }
  // The refusal alone does not show that nothing was written, so the blocked row is read again.
  auto unchanged = store_->GetClientDevice(ctx_, "node-1", "tab-blocked");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->last_seen_at, At(5, 0, 0));
  EXPECT_EQ(unchanged->updated_at, At(5, 0, 0));
}

TEST_F(DeviceStoreTest, IdentityUpsertKeepsTheFirstCreatedAt) {
  auto none = store_->GetEdgeNodeIdentity(ctx_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "not found");

  EdgeNodeIdentity first{"local", "node-1", "rest-1", "paired", "hash-1", At(5, 0, 0), At(5, 0, 0), At(5, 0, 0)};
  ASSERT_TRUE(store_->UpsertEdgeNodeIdentity(ctx_, first));
  // Changes nearly every field. updated_at is one second later than the other times, so it cannot
  // be mixed up with paired_at or created_at unnoticed.
  EdgeNodeIdentity second{"local", "node-2", "rest-2", "paired", "", At(7, 0, 0), At(7, 0, 0), At(7, 0, 1)};
  ASSERT_TRUE(store_->UpsertEdgeNodeIdentity(ctx_, second));

  auto got = store_->GetEdgeNodeIdentity(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "local");
  EXPECT_EQ(got->node_device_id, "node-2");
  EXPECT_EQ(got->restaurant_id, "rest-2");
  EXPECT_EQ(got->status, "paired");
  // An empty hash replaces "hash-1": the upsert overwrites and does not treat empty as "keep".
  EXPECT_EQ(got->pairing_code_hash, "");
  EXPECT_EQ(got->paired_at, At(7, 0, 0));
  // The second record carried 07:00:00 here, yet the time of the first insert stays.
  EXPECT_EQ(got->created_at, At(5, 0, 0));
  EXPECT_EQ(got->updated_at, At(7, 0, 1));
  int64_t rows = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM edge_node_identity", {}).Scan(rows));
  EXPECT_EQ(rows, 1);
}

TEST_F(DeviceStoreTest, ProvisioningUpsertReplacesAllButCreatedAt) {
  auto none = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "not found");

  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, SampleState()));
  // Everything emptied; the record's id is not what keys the row.
  EdgeProvisioningState second{"whatever", "node-9", "", "", "not_configured", "", "", "", At(8, 0, 0),
                               At(8, 0, 0, 5)};
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, second));

  auto got = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "local");
  EXPECT_EQ(got->node_device_id, "node-9");
  EXPECT_EQ(got->cloud_url, "");
  EXPECT_EQ(got->restaurant_id, "");
  EXPECT_EQ(got->status, "not_configured");
  EXPECT_EQ(got->credentials_type, "");
  EXPECT_EQ(got->credentials_token, "");
  EXPECT_EQ(got->last_error, "");
  EXPECT_EQ(got->created_at, At(5, 0, 0));
  // Five nanoseconds past the second survive storage.
  EXPECT_EQ(got->updated_at, At(8, 0, 0, 5));

  // Reading back "" does not show whether the column holds NULL or an empty text, so SQL is asked
  // directly. The IS NULL chain is 1 when all five columns are NULL and 0 otherwise, so a sum of 1
  // over one row means all five are.
  int64_t rows = 0, nulls = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT count(*), sum(cloud_url IS NULL AND restaurant_id IS NULL AND "
                            "credentials_type IS NULL AND credentials_token IS NULL AND last_error IS NULL) "
                            "FROM edge_provisioning_state WHERE id = 'local'",
                            {})
                  .Scan(rows, nulls));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(nulls, 1);
}

TEST_F(DeviceStoreTest, ProvisioningFieldsReadBack) {
  // Unlike the plain sample, this state also fills last_error, so each nullable text column holds
  // a value of its own and a swap between two of them would show.
  EdgeProvisioningState state = SampleState();
  state.status = "error";
  state.last_error = "snapshot download failed";
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, state));
  auto got = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->node_device_id, "node-1");
  EXPECT_EQ(got->cloud_url, "https://cloud.example");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->status, "error");
  EXPECT_EQ(got->credentials_type, "bearer");
  EXPECT_EQ(got->credentials_token, kToken);
  EXPECT_EQ(got->last_error, "snapshot download failed");
}

TEST_F(DeviceStoreTest, CredentialsTokenIsNeverOnDiskInTheClear) {
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, SampleState()));

  std::string bytes = DatabaseBytes();
  // The row did reach the files read: its plain columns are there.
  ASSERT_NE(bytes.find("https://cloud.example"), std::string::npos);
  // Searching the files also covers copies outside the current row, such as log pages.
  EXPECT_EQ(bytes.find(kToken), std::string::npos);

  // The byte search would also pass if the token had been dropped or merely encoded, so the column
  // must hold a value marked as protected, and the read below must return the original.
  auto stored = StoredToken();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(secret::IsProtected(*stored)) << "column holds an unprotected value";
  EXPECT_EQ(stored->find(kToken), std::string::npos);

  auto got = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->credentials_token, kToken);
}

TEST_F(DeviceStoreTest, LegacyClearTokenReadsBackAndIsProtectedAtTheNextUpsert) {
  // Inserted by raw SQL because the store's own upsert would protect the token on the way in.
  Exec(
      "INSERT INTO edge_provisioning_state (id, node_device_id, cloud_url, restaurant_id, status, "
      "credentials_type, credentials_token, last_error, created_at, updated_at) VALUES ('local', 'node-1', "
      "'https://cloud.example', 'rest-1', 'paired', 'bearer', 'legacy-clear-token', NULL, "
      "'2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  auto legacy = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(legacy) << legacy.error().Text();
  EXPECT_EQ(legacy->credentials_token, "legacy-clear-token");

  // Writes back exactly what was read, so it is the upsert that turns the clear value into a
  // protected one.
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, *legacy));
  auto stored = StoredToken();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(secret::IsProtected(*stored));
  auto again = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->credentials_token, "legacy-clear-token");
}

// A key file lost or replaced: the token reads as none, with the reason, so
// the node keeps syncing where no token is needed and can register again;
// the stored value stays in case the old key comes back.
TEST_F(DeviceStoreTest, ProtectedTokenThatDoesNotOpenReadsAsNoTokenWithTheReason) {
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, SampleState()));
  // A NULL column becomes an empty string here, which the next assertion rejects before the value
  // is damaged below.
  std::string good = StoredToken().value_or("");
  ASSERT_TRUE(secret::IsProtected(good));

  // The same token under another key file: a well-formed protected value that the store's own key
  // does not open.
  auto foreign_key = secret::OpenKeyFileProtector(dir_.Join("secrets/other.key"));
  ASSERT_TRUE(foreign_key);
  std::string foreign = (*foreign_key)->Protect(kToken).value();

  std::string damaged = good;
  // The character becomes 'A', or 'B' where it was 'A' already, so the value is sure to change.
  // Counting from the end leaves the marking prefix alone, and the value is still taken as
  // protected.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  // Three ways to fail: altered content, a foreign key, and the right prefix before text that
  // cannot be opened.
  for (const std::string& bad : {damaged, foreign, std::string(secret::kProtectedPrefix) + "%%%%"}) {
    ASSERT_TRUE(db_->Exec(ctx_, "UPDATE edge_provisioning_state SET credentials_token = ?", {bad}));
    auto got = store_->GetEdgeProvisioningState(ctx_);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(got->credentials_token.empty()) << "a protected value that does not open was read as a token";
    EXPECT_FALSE(got->credentials_problem.empty());
    // The reason may be shown or logged, so it must not carry the token.
    EXPECT_EQ(got->credentials_problem.find(kToken), std::string::npos);
    EXPECT_EQ(got->node_device_id, "node-1") << "the rest of the row reads as stored";
    // The read must leave the column as it found it, or a key that comes back would have nothing
    // to open.
    EXPECT_EQ(StoredToken(), bad);
  }
}

// A change writes its columns only, and only while the status is the one named.
TEST_F(DeviceStoreTest, ProvisioningChangeWritesOnlyItsColumnsWhileTheStatusHolds) {
  using ::tarvos::pos::domain::device::EdgeProvisioningChange;
  // With no row to change, the call succeeds with false; it is not a not-found error.
  auto absent = store_->UpdateEdgeProvisioningState(ctx_, {.status = "paired"});
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent) << "no row, nothing written";
  ASSERT_TRUE(store_->UpsertEdgeProvisioningState(ctx_, SampleState()));

  // The row is "paired" while the change expects "pending_admin_approval". A lost race of this
  // kind is reported as false, and neither the status nor the error text may land.
  auto moved_on = store_->UpdateEdgeProvisioningState(
      ctx_, {.while_status = "pending_admin_approval", .status = "error", .last_error = "late"});
  ASSERT_TRUE(moved_on);
  EXPECT_FALSE(*moved_on);
  EXPECT_EQ(store_->GetEdgeProvisioningState(ctx_)->status, "paired");

  // Here the expected status holds, so the named columns are written. Status itself is not named
  // and must stay.
  auto landed = store_->UpdateEdgeProvisioningState(
      ctx_, {.while_status = "paired", .last_error = "snapshot refused", .updated_at = At(9, 0, 0)});
  ASSERT_TRUE(landed);
  EXPECT_TRUE(*landed);
  auto got = store_->GetEdgeProvisioningState(ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last_error, "snapshot refused");
  EXPECT_EQ(got->updated_at, At(9, 0, 0));
  EXPECT_EQ(got->status, "paired");
  EXPECT_EQ(got->credentials_token, kToken) << "a column not named keeps what is stored";
  EXPECT_EQ(got->cloud_url, "https://cloud.example");

  // No while_status is given, and the change lands on the paired row. An empty cloud_url that is
  // named clears the column, which differs from leaving the field out.
  ASSERT_TRUE(store_->UpdateEdgeProvisioningState(
      ctx_, {.cloud_url = "", .credentials = std::pair<std::string, std::string>{"bearer", "fresh-token"}}));
  got = store_->GetEdgeProvisioningState(ctx_);
  EXPECT_EQ(got->credentials_token, "fresh-token");
  // The update path must protect a new token just as the upsert does.
  EXPECT_TRUE(secret::IsProtected(StoredToken().value_or("")));
  std::optional<std::string> url;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT cloud_url FROM edge_provisioning_state", {}).Scan(url));
  EXPECT_FALSE(url) << "an emptied text is stored as NULL";
}

TEST_F(DeviceStoreTest, WritesRollBackWithTheTransaction) {
  // The calls inside take in_tx, not ctx_, because that context ties them to the transaction.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->CreateDevice(in_tx, SampleDevice("dev-1", true)); !st) return st;
    if (auto st = store_->CreateClientDevice(in_tx, SampleClient("tab-1")); !st) return st;
    if (auto st = store_->UpsertEdgeNodeIdentity(
            in_tx, {"local", "node-1", "rest-1", "paired", "h", At(5, 0, 0), At(5, 0, 0), At(5, 0, 0)});
        !st) {
      return st;
    }
    if (auto st = store_->UpsertEdgeProvisioningState(in_tx, SampleState()); !st) return st;
    // Seen inside the transaction, then undone with it.
    if (auto got = store_->GetEdgeProvisioningState(in_tx); !got || got->credentials_token != kToken) {
      return ::platform::Fail("provisioning row not visible inside the transaction");
    }
    if (auto st = store_->TouchClientDevice(in_tx, "node-1", "tab-1", "2025-03-01T06:00:00Z"); !st) return st;
    // Reached after all the writes have succeeded; returning a failure is what makes the
    // transaction roll back.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // An earlier failure would have returned its own text, so "abort" also shows that each step
  // before it ran.
  EXPECT_EQ(result.error().Text(), "abort");

  // Read with the outer context, after the rollback: one check for each table written.
  EXPECT_TRUE(IsNotFound(store_->GetDevice(ctx_, "dev-1")));
  EXPECT_TRUE(IsNotFound(store_->GetClientDevice(ctx_, "node-1", "tab-1")));
  EXPECT_TRUE(IsNotFound(store_->GetEdgeNodeIdentity(ctx_)));
  EXPECT_TRUE(IsNotFound(store_->GetEdgeProvisioningState(ctx_)));
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
