/*
 * Applies a package of cloud master data to the repositories. ApplyMasterData settles the header
 * values and the list of streams, then sends the same Walk over them twice: first without a
 * repository, so that it only normalises and validates, then with one, inside a transaction. The
 * backup hook for a full snapshot runs between the two passes, after the records have been checked
 * and before a row changes. Both passes share one timestamp, cloud time and restaurant id, so the
 * second works on the same input as the first.
 */
#include "tarvos/internal/pos/app/mastersync/service.h"

#include <algorithm>
#include <utility>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/format.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::mastersync {
namespace {

namespace logging = ::tarvos::platform::logging;
using ::platform::Context;
using ::platform::Error;
using ::platform::Status;
using Repo = ports::MasterDataRepository;
using Meta = sync::MasterRecordSyncMeta;

using detail::Invalid;

std::string Trimmed(std::string_view text) {
  std::string out(text);
  detail::Trim(out);
  return out;
}

// Text that is empty or only spaces becomes nullopt, so the sync-state row holds "no value"
// instead of an empty string.
std::optional<std::string> TrimmedOrNull(std::string_view text) {
  std::string out = Trimmed(text);
  if (out.empty()) return std::nullopt;
  return out;
}

// One pass over a package's streams. Without a writer it only normalises and
// validates (the pass before any write); with one it also stores each record
// and counts what it wrote.
struct Walk {
  // Held by reference, so the package must outlive the Walk and stay unchanged between the two
  // passes. ApplyMasterData fills these members by position, and three neighbours are strings:
  // swapping two of them would still compile and would mix up their values.
  const ApplyMasterDataCommand& package;
  TimePoint applied_at;
  std::string applied_at_text;
  std::string cloud_updated_at;  // effective
  std::string restaurant_id;     // trimmed
  Repo* repo = nullptr;          // null: validate only
  // ctx and meta go together with repo. Upsert dereferences both as soon as Writing() is true, so
  // a Walk that has a repository must be given all three.
  const Context* ctx = nullptr;
  const Meta* meta = nullptr;
  // Runs on across all the arrays a Walk stores, and is never reset. A total per stream therefore
  // needs a new Walk for each stream. In a validating Walk it stays 0.
  int64_t count = 0;

  bool Writing() const { return repo != nullptr; }

  // Normalise a copy, validate it, then store it. Staff rows name their row.
  template <class T, class Norm, class Val, class Up>
  Status Upsert(std::string_view stream, std::string_view row_kind, const std::vector<T>& rows, Norm norm, Val val,
                Up up) {
    for (size_t i = 0; i < rows.size(); ++i) {
      // The package is const, so normalising needs a copy. Nothing is carried over from the
      // validating pass: the write normalises and validates the original row again.
      T row = rows[i];
      norm(row);
      if (Status st = val(row); !st) {
        // Record types without an id member drop this branch at compile time. The others take it
        // only when the caller passes a row kind, as Staff does. The index counts from zero, so a
        // fault in the second employee is reported as "employee", index 1, with that row's id.
        if constexpr (requires { row.id; }) {
          if (!row_kind.empty()) {
            return std::unexpected(
                MasterDataValidationError(stream, row_kind, static_cast<int>(i), row.id, st.error()));
          }
        }
        return st;
      }
      if (Writing()) {
        if (Status st = (repo->*up)(*ctx, row, *meta); !st) return st;
        // Counted only after the store call succeeded, so count is the number of rows written and
        // not the number received.
        ++count;
      }
    }
    return {};
  }

  // The whole list is checked first, then handed to one replacing call.
  template <class T, class Norm, class Val, class Replace>
  Status ReplaceAll(const std::vector<T>& rows, Norm norm, Val val, Replace replace) {
    // Rows are gathered here because the store call takes the whole list at once; one bad row
    // means the call is not made at all. An empty list does reach the call in the write pass,
    // which happens when the package names the stream but brings no rows for it.
    std::vector<T> normalised;
    normalised.reserve(rows.size());
    for (const T& original : rows) {
      T row = original;
      norm(row);
      if (Status st = val(row); !st) return st;
      normalised.push_back(std::move(row));
    }
    // The validating pass has to leave here: the replace callbacks dereference repo and ctx, which
    // are null in that pass.
    if (!Writing()) return {};
    if (Status st = replace(normalised); !st) return st;
    count += static_cast<int64_t>(normalised.size());
    return {};
  }

  // Shared by catalog and menu, since either may be the one that writes the links. The rows are
  // added to the count of whichever stream calls it.
  Status ModifierGroupLinks(std::string_view stream) {
    return Upsert(stream, "", package.menu_item_modifier_groups, NormalizeMenuItemModifierGroup,
                  ValidateMenuItemModifierGroup, &Repo::UpsertMasterMenuItemModifierGroup);
  }

  Status Feedback(std::string_view kind, const std::vector<ProposalFeedback>& list) {
    // The validating pass checks the whole list in ValidateProposalFeedback. The write below
    // repeats the same checks entry by entry because it needs their results, the mapped status and
    // the chosen id. A change to one set of rules has to be made in both.
    if (!Writing()) return ValidateProposalFeedback(list);
    for (const ProposalFeedback& f : list) {
      auto status = MapProposalFeedbackStatus(f.status);
      if (!status) return std::unexpected(status.error());
      // suggestion_id wins, and id is only the fallback: a blank suggestion_id with id "p-1"
      // updates proposal "p-1", while with both filled in id is ignored.
      std::string proposal_id = Trimmed(f.suggestion_id);
      if (proposal_id.empty()) proposal_id = Trimmed(f.id);
      if (proposal_id.empty()) return Invalid("proposal_feedback suggestion_id is required");
      if (Status st = repo->ApplyKitchenProposalFeedback(*ctx, kind, proposal_id, *status, package.cloud_version,
                                                         cloud_updated_at, applied_at_text);
          !st) {
        return st;
      }
      ++count;
    }
    return {};
  }

  Status Staff() {
    // Deactivation belongs to the write pass alone, as it needs the repository. It comes before
    // the upserts, so for an employee who is in the package the package's own record is written
    // last. Employees it deactivates do not show up in count, which moves only with stored rows.
    if (Writing()) {
      std::vector<std::string> keep;
      keep.reserve(package.employees.size());
      for (const auto& e : package.employees) keep.push_back(e.id);
      if (Status st = repo->DeactivateMissingMasterEmployees(*ctx, package.restaurant_id, keep, applied_at_text); !st) {
        return st;
      }
    }
    // Roles are finished before employees begin, and a role that fails ends the stream before an
    // employee is touched. The time is copied into a local so that the lambdas can capture it by
    // value.
    auto at = applied_at;
    if (Status st = Upsert(sync::kStreamStaff, "role", package.roles, [at](auto& r) { NormalizeRole(r, at); },
                           ValidateRole, &Repo::UpsertMasterRole);
        !st) {
      return st;
    }
    return Upsert(sync::kStreamStaff, "employee", package.employees, [at](auto& e) { NormalizeEmployee(e, at); },
                  ValidateEmployee, &Repo::UpsertMasterEmployee);
  }

  Status Catalog() {
    const auto s = sync::kStreamCatalog;
    // The steps form a chain: each one runs only while st is still good, so the first error skips
    // the rest and is what the caller gets. A new step needs the same guard, otherwise its success
    // would overwrite an earlier failure.
    Status st = Upsert(s, "", package.folders, NormalizeCatalogFolder, ValidateCatalogFolder,
                       &Repo::UpsertMasterCatalogFolder);
    if (st) st = Upsert(s, "", package.folder_parameters, NormalizeFolderParameter, ValidateFolderParameter,
                        &Repo::UpsertMasterFolderParameter);
    if (st) st = Upsert(s, "", package.tags, NormalizeCatalogTag, ValidateCatalogTag, &Repo::UpsertMasterCatalogTag);
    auto at = applied_at;
    if (st) st = Upsert(s, "", package.catalog_items, [at](auto& i) { NormalizeCatalogItem(i, at); },
                        ValidateCatalogItem, &Repo::UpsertMasterCatalogItem);
    if (st) st = Upsert(s, "", package.item_tags, NormalizeCatalogItemTag, ValidateCatalogItemTag,
                        &Repo::UpsertMasterCatalogItemTag);
    if (st) st = Upsert(s, "", package.modifier_groups, NormalizeModifierGroup, ValidateModifierGroup,
                        &Repo::UpsertMasterModifierGroup);
    if (st) st = Upsert(s, "", package.modifier_options, NormalizeModifierOption, ValidateModifierOption,
                        &Repo::UpsertMasterModifierOption);
    if (st) st = Upsert(s, "", package.modifier_bindings, NormalizeModifierGroupBinding,
                        ValidateModifierGroupBinding, &Repo::UpsertMasterModifierGroupBinding);
    // The pass checks the links here whichever stream writes them.
    if (st && (!Writing() || MenuItemModifierGroupsStream(package) == sync::kStreamCatalog)) {
      // In the write pass the links are stored by one stream at most, because
      // MenuItemModifierGroupsStream gives a single name. Without that test a package that selects
      // both catalog and menu would store them twice.
      st = ModifierGroupLinks(s);
    }
    return st;
  }

  // Picks the arrays, normalisers, checks and store calls that belong to one stream, the same way
  // in both passes. A new stream needs a branch here as well as an entry in kApplyOrder, which
  // decides the names a package may use.
  Status Stream(std::string_view stream) {
    const auto at = applied_at;
    const std::string& rid = restaurant_id;
    const auto& p = package;
    if (stream == sync::kStreamRestaurants) {
      return Upsert(stream, "", p.restaurants, [at](auto& r) { NormalizeRestaurant(r, at); }, ValidateRestaurant,
                    &Repo::UpsertMasterRestaurant);
    }
    if (stream == sync::kStreamDevices) {
      return Upsert(stream, "", p.devices, [at](auto& d) { NormalizeDevice(d, at); }, ValidateDevice,
                    &Repo::UpsertMasterDevice);
    }
    if (stream == sync::kStreamStaff) return Staff();
    if (stream == sync::kStreamCatalog) return Catalog();
    if (stream == sync::kStreamRestaurantSections) {
      return Upsert(stream, "", p.restaurant_sections, [at](auto& s) { NormalizeRestaurantSection(s, at); },
                    ValidateRestaurantSection, &Repo::UpsertMasterRestaurantSection);
    }
    if (stream == sync::kStreamFloor) {
      // Halls are handled completely before tables, so an invalid hall ends the stream with no
      // table looked at.
      Status st = Upsert(stream, "", p.halls, [at](auto& h) { NormalizeHall(h, at); }, ValidateHall,
                         &Repo::UpsertMasterHall);
      if (!st) return st;
      return Upsert(stream, "", p.tables, [at](auto& t) { NormalizeTable(t, at); }, ValidateTable,
                    &Repo::UpsertMasterTable);
    }
    if (stream == sync::kStreamMenu) {
      Status st = Upsert(stream, "", p.menu_items, [at](auto& m) { NormalizeMenuItem(m, at); }, ValidateMenuItem,
                         &Repo::UpsertMasterMenuItem);
      // Only the write checks the links under "menu".
      if (st && Writing() && MenuItemModifierGroupsStream(p) == sync::kStreamMenu) st = ModifierGroupLinks(stream);
      return st;
    }
    if (stream == sync::kStreamPricingPolicy) {
      Status st = Upsert(stream, "", p.tax_profiles, [at](auto& x) { NormalizeTaxProfile(x, at); },
                         ValidateTaxProfile, &Repo::UpsertMasterTaxProfile);
      if (st) st = Upsert(stream, "", p.tax_rules, [at](auto& x) { NormalizeTaxRule(x, at); }, ValidateTaxRule,
                          &Repo::UpsertMasterTaxRule);
      if (st) st = Upsert(stream, "", p.service_charge_rules, [at](auto& x) { NormalizeServiceChargeRule(x, at); },
                          ValidateServiceChargeRule, &Repo::UpsertMasterServiceChargeRule);
      if (st) st = Upsert(stream, "", p.pricing_policies, [at](auto& x) { NormalizePricingPolicy(x, at); },
                          ValidatePricingPolicy, &Repo::UpsertMasterPricingPolicy);
      return st;
    }
    if (stream == sync::kStreamRecipes) {
      Status st = Upsert(stream, "", p.recipe_versions, [at](auto& x) { NormalizeRecipeVersion(x, at); },
                         ValidateRecipeVersion, &Repo::UpsertMasterRecipeVersion);
      if (!st) return st;
      return Upsert(stream, "", p.recipe_lines, [at](auto& x) { NormalizeRecipeLine(x, at); }, ValidateRecipeLine,
                    &Repo::UpsertMasterRecipeLine);
    }
    if (stream == sync::kStreamInventoryReference) {
      // These lambdas capture by reference because they also need rid. That holds, since they are
      // called before Upsert returns.
      Status st = Upsert(stream, "", p.warehouses, [&](auto& x) { NormalizeWarehouseReference(x, rid, at); },
                         ValidateWarehouseReference, &Repo::UpsertMasterWarehouseReference);
      if (!st) return st;
      return Upsert(stream, "", p.stop_lists, [&](auto& x) { NormalizeStopListEntry(x, rid, at); },
                    ValidateStopListEntry, &Repo::UpsertMasterStopListEntry);
    }
    if (stream == sync::kStreamProposalFeedback) {
      // Both lists feed one stream and one count. The kind passed along is what tells the
      // repository which sort of proposal an id belongs to.
      Status st = Feedback("catalog", p.catalog_suggestions);
      if (!st) return st;
      return Feedback("recipe", p.recipe_suggestions);
    }
    if (stream == sync::kStreamReceiptTemplates) {
      // Receipt templates and currencies are replaced by a call without a restaurant id; the calls
      // for printers and payment methods pass one. Their Validate is a member function of the
      // record, hence the small wrapping lambda.
      return ReplaceAll(p.receipt_templates, NormalizeReceiptTemplate, [](const auto& x) { return x.Validate(); },
                        [&](const auto& list) { return repo->ReplaceMasterReceiptTemplates(*ctx, list, applied_at_text); });
    }
    if (stream == sync::kStreamPrinters) {
      return ReplaceAll(p.printers, [&](auto& x) { NormalizeReceiptPrinter(x, rid); },
                        [](const auto& x) { return x.Validate(); },
                        [&](const auto& list) { return repo->ReplaceMasterReceiptPrinters(*ctx, rid, list, applied_at_text); });
    }
    if (stream == sync::kStreamSalesPoints) {
      return Upsert(stream, "", p.sales_points, [at](auto& x) { NormalizeSalesPoint(x, at); }, ValidateSalesPoint,
                    &Repo::UpsertMasterSalesPoint);
    }
    if (stream == sync::kStreamPaymentMethods) {
      return ReplaceAll(p.payment_methods, [&](auto& x) { NormalizePaymentMethod(x, rid, at); }, ValidatePaymentMethod,
                        [&](const auto& list) { return repo->ReplaceMasterPaymentMethods(*ctx, rid, list, applied_at_text); });
    }
    if (stream == sync::kStreamCurrencies) {
      return ReplaceAll(p.currencies, NormalizeCurrencyProfile, [](const auto& x) { return x.Validate(); },
                        [&](const auto& list) { return repo->ReplaceMasterCurrencyProfiles(*ctx, list, applied_at_text); });
    }
    // Named streams were already checked against kApplyOrder, so this catches a name that is in
    // that list but has no branch above. The validating pass would hit it first, before the backup
    // and any write.
    return Invalid("unsupported master data stream " + logging::Quote(stream));
  }
};

bool IsStream(std::string_view name) {
  return std::find(kApplyOrder.begin(), kApplyOrder.end(), name) != kApplyOrder.end();
}

::platform::Result<std::vector<std::string>> StreamsToApply(const ApplyMasterDataCommand& package) {
  // A named stream is applied alone, whatever else the package carries. With "catalog" named, rows
  // in menu_items are neither validated nor written. The name must match exactly; it is not
  // trimmed here.
  if (!package.stream.empty()) {
    if (!IsStream(package.stream)) return Invalid("unsupported master data stream " + logging::Quote(package.stream));
    return std::vector<std::string>{package.stream};
  }
  // Without a name the filled arrays decide, so a package that has neither a name nor a row is
  // refused.
  std::vector<std::string> streams = StreamsByContent(package);
  if (streams.empty()) return Invalid("at least one supported master data stream is required");
  return streams;
}

logging::DataLogFields LogFieldsFor(std::string_view node, std::string_view action, std::string_view result,
                                    std::string_view object, std::string_view object_id) {
  // The operation and direction are fixed here, so the attempt and success entries of one apply
  // carry the same values and can be paired by node and object id.
  logging::DataLogFields f;
  f.operation = "sync.master_data";
  f.action = action;
  f.result = result;
  f.node_device_id = node;
  f.data_object = object;
  f.data_object_id = object_id;
  f.data_direction = "write";
  return f;
}

}  // namespace

std::string NormalizeFullSnapshotReason(std::string_view reason) {
  std::string r(reason);
  detail::TrimLower(r);
  if (r == kFullSnapshotReasonNodeRoleChanged || r == kFullSnapshotReasonTerminalRestaurantChanged) return r;
  // Missing and unknown reasons both come back as empty text. A caller that must tell them apart
  // has to look at the original text too, as ApplyMasterData does for an incremental package.
  return "";
}

::platform::Result<std::string> MapProposalFeedbackStatus(std::string_view status) {
  // Spaces are trimmed but case is kept, unlike for the snapshot reason. Pending is the one status
  // stored under another name, "synced"; the other three are stored as they came.
  std::string s = Trimmed(status);
  if (s == kProposalFeedbackPending) return std::string("synced");
  if (s == kProposalFeedbackApproved || s == kProposalFeedbackRejected || s == kProposalFeedbackChangesRequested) {
    return s;
  }
  return Invalid("unsupported proposal_feedback status " + logging::Quote(status));
}

Status ValidateProposalFeedback(const std::vector<ProposalFeedback>& feedback) {
  for (const ProposalFeedback& f : feedback) {
    if (auto mapped = MapProposalFeedbackStatus(f.status); !mapped) return std::unexpected(mapped.error());
    if (Trimmed(f.suggestion_id).empty() && Trimmed(f.id).empty()) {
      return Invalid("proposal_feedback suggestion_id is required");
    }
  }
  return {};
}

// Apart from the backup hook, which is moved in, the members are references. The repositories,
// transaction manager, id generator and clock must therefore outlive the service.
Service::Service(ports::MasterDataRepository& master, ports::SyncStateRepository& sync_states,
                 ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, BackupFunc backup_before_full_snapshot)
    : master_(master),
      sync_states_(sync_states),
      tx_(tx),
      ids_(ids),
      clock_(clock),
      backup_before_full_snapshot_(std::move(backup_before_full_snapshot)) {}

::platform::Result<ApplyMasterDataResult> Service::ApplyMasterData(const Context& ctx,
                                                                   ApplyMasterDataCommand package) const {
  // Comes first because the node id and the origin are read from the normalised metadata. The
  // package was passed by value, so the caller's copy does not change.
  shared::NormalizeDeviceMeta(package.meta);
  const std::string node = Trimmed(shared::EffectiveNodeDeviceID(package.meta));
  if (node.empty()) return Invalid("node_device_id is required");
  // A missing origin is taken as the edge device and so fails the next check: a package has to say
  // cloud_sync itself.
  const std::string origin = package.meta.origin.empty() ? std::string(shared::kOriginEdgeDevice) : package.meta.origin;
  if (origin != shared::kOriginCloudSync) return Invalid("master-data ingest origin must be cloud_sync");
  if (package.cloud_version < 0) return Invalid("cloud_version must be non-negative");
  // An empty mode means incremental. Any other text must match one of the two modes exactly, as it
  // is not trimmed first.
  const std::string mode = package.sync_mode.empty() ? std::string(sync::kSyncModeIncremental) : package.sync_mode;
  const bool full = mode == sync::kSyncModeFullSnapshot;
  if (!full && mode != sync::kSyncModeIncremental) return Invalid("sync_mode must be full_snapshot or incremental");
  const std::string reason = NormalizeFullSnapshotReason(package.full_snapshot_reason);
  if (full && reason.empty()) {
    return Invalid("full_snapshot_reason must be terminal_restaurant_changed or node_role_changed");
  }
  // Tests the raw text and not reason: an unknown word normalises to empty and would otherwise
  // pass unnoticed in an incremental package.
  if (!full && !Trimmed(package.full_snapshot_reason).empty()) {
    return Invalid("full_snapshot_reason is allowed only for full_snapshot");
  }
  auto chosen = StreamsToApply(package);
  if (!chosen) return std::unexpected(chosen.error());
  const std::vector<std::string> streams = std::move(*chosen);
  int64_t row_count = 0;
  // Only the chosen streams count. A full snapshot that names a stream with empty arrays is
  // refused even if other arrays have rows.
  for (const auto& s : streams) row_count += StreamRowCount(package, s);
  if (full && row_count < 1) return Invalid("full_snapshot requires at least one master row");

  const std::string restaurant_id = Trimmed(package.restaurant_id);
  const std::string masked_restaurant = logging::MaskID(restaurant_id);
  const std::string checkpoint = package.checkpoint_token;
  logging::LogData(nullptr, logging::Level::kDebug, "master-data apply requested",
                   LogFieldsFor(node, "master_data.apply", "attempt", "master_data_package", checkpoint),
                   {{"restaurant_id", masked_restaurant},
                    {"sync_mode", mode},
                    {"stream_count", streams.size()},
                    {"cloud_version", package.cloud_version},
                    {"full_snapshot_reason", full ? reason : std::string()},
                    {"row_count", row_count}});

  // The clock is read once, so the records, the sync states, the backup request and the result all
  // carry the same time.
  const TimePoint applied_at = clock_.Now();
  const std::string applied_at_text = ::platform::clock::FormatRFC3339(applied_at);
  std::string cloud_updated_at = Trimmed(package.cloud_updated_at);
  // A package without a cloud time gets the apply time instead, so the stored cloud time is not
  // blank.
  if (cloud_updated_at.empty()) cloud_updated_at = applied_at_text;

  // The last members stay at their defaults, which leaves repo null and makes this the validating
  // pass. One Walk can serve all streams, as nothing is counted. An invalid record in the last
  // stream still stops the package before the backup.
  Walk check{package, applied_at, applied_at_text, cloud_updated_at, restaurant_id};
  for (const auto& s : streams) {
    if (Status st = check.Stream(s); !st) return std::unexpected(st.error());
  }

  if (full && backup_before_full_snapshot_) {
    BackupRequest request{node, restaurant_id, streams, package.cloud_version, reason, applied_at_text,
                          cloud_updated_at};
    if (Status st = backup_before_full_snapshot_(ctx, request); !st) {
      logging::Default()->Error("master-data backup перед full_snapshot не создан",
                                {{"operation", "sync.master_data"},
                                 {"action", "backup_before_data_load"},
                                 {"result", "failed"},
                                 {"error_code", "DB_BACKUP_FAILED"},
                                 {"node_device_id", node},
                                 {"restaurant_id", restaurant_id},
                                 {"sync_mode", mode},
                                 {"full_snapshot_reason", reason},
                                 {"cloud_version", package.cloud_version},
                                 {"stream_count", streams.size()},
                                 {"internal_error", st.error()}});
      // A failed backup ends the apply before the transaction opens, so the snapshot is not
      // written without the backup that was asked for.
      return std::unexpected(Error::Wrap(st.error(), "master-data ingest: backup before full_snapshot: "));
    }
  }

  // Declared outside the transaction body because each writing Walk keeps a pointer to it.
  const Meta meta{package.cloud_version, cloud_updated_at, std::nullopt, applied_at_text};
  ApplyMasterDataResult result;
  Status body = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Cleared at the start of the body so that, if it is run again, it begins with empty results.
    // sync_states is appended to and would otherwise hold each stream twice.
    result.counts.clear();
    result.sync_states.clear();
    for (const auto& stream : streams) {
      logging::LogData(nullptr, logging::Level::kTrace, "master-data stream apply requested",
                       LogFieldsFor(node, "stream.apply", "attempt", "master_data_stream", stream),
                       {{"restaurant_id", masked_restaurant},
                        {"sync_mode", mode},
                        {"cloud_version", package.cloud_version},
                        {"input_count", StreamRowCount(package, stream)}});
      // A new Walk per stream starts its count at 0. It is given tx_ctx and not ctx, so its
      // repository calls use the transaction's context.
      Walk write{package, applied_at, applied_at_text, cloud_updated_at, restaurant_id, &master_, &tx_ctx, &meta};
      if (Status st = write.Stream(stream); !st) return st;
      // This can differ from StreamRowCount when menu writes the links. For one item and two links
      // with no stream named, the row counts are catalog 2 and menu 1, but the written counts are
      // catalog 0 and menu 3.
      result.counts[stream] = write.count;

      sync::MasterDataSyncState state;
      state.id = ids_.NewID();
      state.restaurant_id = TrimmedOrNull(package.restaurant_id);
      state.node_device_id = node;
      state.stream_name = stream;
      state.direction = "cloud_to_edge";
      state.sync_mode = mode;
      state.checkpoint_token = TrimmedOrNull(package.checkpoint_token);
      state.last_cloud_version = package.cloud_version;
      state.last_cloud_updated_at = cloud_updated_at;
      state.last_applied_at = applied_at_text;
      state.status = sync::kSyncStateApplied;
      state.created_at = applied_at_text;
      state.updated_at = applied_at_text;
      // Saved after the stream's rows and with the same transaction context, so the "applied" mark
      // stands or falls with the rows it describes.
      if (Status st = sync_states_.UpsertMasterDataSyncState(tx_ctx, state); !st) return st;
      result.sync_states.push_back(std::move(state));

      // Success here means written inside the open transaction. A later stream may still fail and
      // undo it; the final entry at info level is logged only after WithinTx has returned without
      // an error.
      logging::LogData(nullptr, logging::Level::kDebug, "master-data stream applied",
                       LogFieldsFor(node, "stream.apply", "success", "master_data_stream", stream),
                       {{"restaurant_id", masked_restaurant},
                        {"sync_mode", mode},
                        {"cloud_version", package.cloud_version},
                        {"saved_count", write.count}});
    }
    return {};
  });
  if (!body) return std::unexpected(body.error());

  logging::LogData(nullptr, logging::Level::kInfo, "master-data apply completed",
                   LogFieldsFor(node, "master_data.apply", "success", "master_data_package", checkpoint),
                   {{"restaurant_id", masked_restaurant},
                    {"sync_mode", mode},
                    {"stream_count", streams.size()},
                    {"cloud_version", package.cloud_version},
                    {"counts", wire::Json(result.counts).dump()}});

  // Set only once the transaction has succeeded. On failure the function has already returned the
  // error, and the partly filled result is dropped.
  result.node_device_id = node;
  result.applied_at = applied_at_text;
  result.applied_streams = streams;
  return result;
}

}  // namespace tarvos::pos::app::mastersync
