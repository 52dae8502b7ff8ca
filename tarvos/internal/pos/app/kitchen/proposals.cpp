// Catalog and recipe proposals: the kitchen never changes master data; it
// stores a proposal and sends it to the cloud, whose review comes back as
// master data and moves the proposal's status.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/replay.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
namespace catalog = ::tarvos::pos::domain::catalog;
namespace kp = ::tarvos::pos::domain::kitchen;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::tarvos::platform::logging::MaskID;
using detail::SortedObject;
using detail::Trimmed;
using domain::Refuse;

namespace {

// Names the aggregate on the outbox event of catalog and recipe proposals alike; the event type is
// what tells the two apart there.
constexpr std::string_view kProposalAggregate = "KitchenProposal";

// Checked twice for a recipe proposal: against the command's own action and against the action of
// each entry in its changes.
constexpr std::array<std::string_view, 8> kRecipeActions = {
    kp::kRecipeActionCreateRecipe,      kp::kRecipeActionUpdateRecipe,      kp::kRecipeActionAddIngredient,
    kp::kRecipeActionChangeQuantity,    kp::kRecipeActionChangePrepTime,    kp::kRecipeActionRemoveIngredient,
    kp::kRecipeActionReplaceIngredient, kp::kRecipeActionChangeLossPercent};
// The choice decides what else is required: create needs a name and a base unit, the other two
// need the id of an existing item.
constexpr std::array<std::string_view, 3> kCatalogActions = {kp::kCatalogActionCreate, kp::kCatalogActionUpdate,
                                                             kp::kCatalogActionArchive};
// The kind is compared as received, with no trimming, so "dish" passes and " dish" is refused.
constexpr std::array<std::string_view, 4> kCatalogKinds = {
    catalog::kCatalogItemTypeDish, catalog::kCatalogItemTypeGood, catalog::kCatalogItemTypeSemiFinished,
    catalog::kCatalogItemTypeService};
// The statuses a list request may filter by. A new proposal is written with pending_sync only.
constexpr std::array<std::string_view, 7> kProposalStatuses = {
    kp::kProposalStatusDraft,    kp::kProposalStatusPendingSync, kp::kProposalStatusSynced,
    kp::kProposalStatusFailed,   kp::kProposalStatusApproved,    kp::kProposalStatusRejected,
    kp::kProposalStatusChangesRequested};

// Compares exactly and with regard to case: "Create" does not match "create". A caller that wants
// to tolerate surrounding blanks trims the value first.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view v : set) {
    if (v == value) return true;
  }
  return false;
}

// Checks the command's own texts without touching the store. The first rule that fails gives the
// message, so the order is visible to callers and the tests rely on it: an archive with neither
// kind nor item id is refused for its kind.
Status ValidateCatalogSuggestion(const CreateCatalogSuggestionCommand& c) {
  const std::string action = Trimmed(c.action);
  if (!OneOf(kCatalogActions, action)) return Refuse(domain::ErrInvalidOperation, "unsupported catalog suggestion action");
  if (!OneOf(kCatalogKinds, c.kind)) return Refuse(domain::ErrInvalidOperation, "unsupported catalog suggestion kind");
  // Only create needs these two. An update may leave the name blank, and the payload then carries
  // it as an empty text.
  if (action == kp::kCatalogActionCreate && (IsBlank(c.name) || IsBlank(c.base_unit))) {
    return Refuse(domain::ErrInvalidOperation, "catalog suggestion name and base_unit are required");
  }
  if (action != kp::kCatalogActionCreate && IsBlank(c.catalog_item_id)) {
    return Refuse(domain::ErrInvalidOperation, "catalog_item_id is required for catalog suggestion update/archive");
  }
  if (IsBlank(c.reason)) return Refuse(domain::ErrInvalidOperation, "catalog suggestion reason is required");
  return {};
}

// Builds the change list as the event sends it: the same order as received, texts trimmed, and all
// seven keys present even when empty, so " 0.2 " becomes "0.2" and a missing loss_percent becomes
// "". Starting from an array makes an empty list come out as [].
wire::Json NormalizedRecipeSuggestionChanges(const std::vector<RecipeSuggestionChangeCommand>& changes) {
  wire::Json out = wire::Json::array();
  for (const auto& c : changes) {
    out.push_back(SortedObject({{"line_id", Trimmed(c.line_id)},
                                {"action", Trimmed(c.action)},
                                {"from_catalog_item_id", Trimmed(c.from_catalog_item_id)},
                                {"to_catalog_item_id", Trimmed(c.to_catalog_item_id)},
                                {"quantity", Trimmed(c.quantity)},
                                {"unit_code", Trimmed(c.unit_code)},
                                {"loss_percent", Trimmed(c.loss_percent)}}));
  }
  return out;
}

}  // namespace

// Checks the command and fills in whichever of recipe version and owner the caller left out,
// returning them in that order. Version rv-pizza alone yields its dish as owner; an owner alone
// yields its active version. For create_recipe with only a suggested owner both stay empty. It
// reads the store, so the builder calls it with the transaction's context.
Result<std::pair<std::string, std::string>> Service::ValidateRecipeSuggestion(
    const Context& ctx, const CreateRecipeSuggestionCommand& c) {
  const std::string action = Trimmed(c.action);
  if (!OneOf(kRecipeActions, action)) return Refuse(domain::ErrInvalidOperation, "unsupported recipe suggestion action");
  // Both bounds compared as they are: the absolute value of the most
  // negative integer does not exist.
  const int64_t limit = options_.recipe_suggestion_max_prep_time_delta_minutes;
  // The limit itself still passes: with 120, both 120 and -120 are accepted and 121 and -121 are
  // refused. The check does not depend on the action, so a delta sent along with add_ingredient is
  // bound by it too.
  if (c.prep_time_delta_minutes > limit || c.prep_time_delta_minutes < -limit) {
    return Refuse(domain::ErrInvalidOperation, "kitchen recipe suggestion limit exceeded");
  }
  std::string owner = Trimmed(c.owner_catalog_item_id);
  std::string version = Trimmed(c.recipe_version_id);
  const bool creates = action == kp::kRecipeActionCreateRecipe;
  if (creates) {
    // A new recipe may belong to an item that is itself still a proposal. That suggestion id is
    // only required to be non-blank here; it is not looked up.
    if (owner.empty() && IsBlank(c.owner_catalog_suggestion_id)) {
      return Refuse(domain::ErrInvalidOperation, "owner_catalog_item_id or owner_catalog_suggestion_id is required");
    }
    if (!owner.empty()) {
      auto item = repo_.catalog.GetCatalogItem(ctx, owner);
      if (!item) return std::unexpected(item.error());
      // Only a create checks the owner's type and state. For the other actions the owner is tied
      // to a recipe version further down instead.
      if (!item->active ||
          (item->type != catalog::kCatalogItemTypeDish && item->type != catalog::kCatalogItemTypeSemiFinished)) {
        return Refuse(domain::ErrInvalidOperation, "recipe owner must be active dish or semi_finished item");
      }
    }
  } else if (version.empty() && owner.empty()) {
    return Refuse(domain::ErrInvalidOperation, "recipe_version_id or owner_catalog_item_id is required");
  }
  // Gives a missing recipe one message for both lookups below and keeps the not-found kind. Other
  // errors, such as a store failure, pass through unchanged so they are not mistaken for a missing
  // recipe.
  auto recipe_not_found = [](const ::platform::Error& err) -> ::platform::Error {
    if (err.Is(domain::ErrNotFound)) return Refuse(domain::ErrNotFound, "kitchen recipe not found").error();
    return err;
  };
  // Applies to create_recipe as well when it names a version: that version must exist and agree
  // with the owner.
  if (!version.empty()) {
    auto found = repo_.inventory.GetRecipeVersion(ctx, version);
    if (!found) return std::unexpected(recipe_not_found(found.error()));
    // When both ids are given they must agree. Taking one over the other would store a proposal
    // about a different dish than the caller named.
    if (!owner.empty() && owner != found->dish_catalog_item_id) {
      return Refuse(domain::ErrInvalidOperation, "recipe_version_id does not match owner_catalog_item_id");
    }
    // From here the owner comes from the stored version, which also fills it in when the caller
    // sent none.
    owner = found->dish_catalog_item_id;
  } else if (!owner.empty() && !creates) {
    // A create is kept out of this branch because its owner may have no recipe yet, and the lookup
    // would refuse it as not found.
    auto found = repo_.inventory.GetActiveRecipeVersionByCatalogItem(ctx, owner);
    if (!found) return std::unexpected(recipe_not_found(found.error()));
    version = found->id;
  }
  // change_prep_time is complete with its delta alone. The other actions, create_recipe included,
  // need at least one entry.
  if (action != kp::kRecipeActionChangePrepTime && c.changes.empty()) {
    return Refuse(domain::ErrInvalidOperation, "recipe suggestion changes are required");
  }
  // Only the action of an entry is checked. Item ids, quantity, unit and loss percent go on as
  // text, without a lookup or a parse.
  for (const auto& change : c.changes) {
    if (!OneOf(kRecipeActions, Trimmed(change.action))) {
      return Refuse(domain::ErrInvalidOperation, "unsupported recipe suggestion change action");
    }
  }
  if (IsBlank(c.reason)) return Refuse(domain::ErrInvalidOperation, "recipe suggestion reason is required");
  return std::pair{std::move(version), std::move(owner)};
}

// The path both kinds of proposal share; steps supplies what differs, above all the builder.
// Inside one transaction it checks the operator, looks for an earlier use of the command id,
// builds, stores the row and writes the outbox event. Meta is taken by value because it is
// normalized here. Invalid meta returns before the attempt is audited; later outcomes, good or
// bad, are audited.
Result<kp::Proposal> Service::CreateProposal(const Context& ctx, shared::CommandMeta meta,
                                             const detail::ProposalSteps& steps) {
  shared::NormalizeDeviceMeta(meta);
  if (auto valid = shared::ValidateWriteMeta(meta); !valid) return std::unexpected(valid.error());
  shared::Audit audit = detail::KitchenAudit(steps.audit_action, "kitchen_proposal", "write", meta);
  shared::AuditAttempt(steps.attempt_message, steps.attempt_attrs, audit);

  // Carries the proposal out of the transaction, since the callback itself can return only a
  // status.
  std::optional<kp::Proposal> result;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Comes before the replay lookup, so repeating a command needs the same permission as sending
    // it first.
    auto op = detail::RequireOperator(tx_ctx, repo_.staff, meta, steps.permission);
    if (!op) return std::unexpected(op.error());
    const std::string& restaurant_id = op->employee.restaurant_id;
    // Must run before the builder: a repeat is answered from the stored row without validating its
    // content again. A second cat-1 with a nonsense action still gets the first proposal back,
    // with its current status. An id already used for something else arrives here as an error.
    auto replayed = ReplayedProposalCommand(tx_ctx, repo_.kitchen, repo_.outbox, meta.command_id, steps.event_type,
                                            restaurant_id);
    if (!replayed) return std::unexpected(replayed.error());
    // The outer value is the result of the lookup, the inner one says whether an earlier proposal
    // was found. Returning here skips both writes, so a repeat sends no second event.
    if (*replayed) {
      result = std::move(**replayed);
      return {};
    }
    // Read once, so that suggested_at in the payload and the row's created_at and updated_at
    // describe the same moment.
    const auto now = clock_.Now();
    auto built = steps.build(tx_ctx, restaurant_id, op->employee.id, ::platform::clock::FormatRFC3339(now));
    if (!built) return std::unexpected(built.error());

    kp::Proposal p;
    p.id = built->id;
    // The restaurant comes from the operator's employee record, not from the command, so a caller
    // cannot file a proposal for another one.
    p.restaurant_id = restaurant_id;
    p.proposal_group_id = built->group_id;
    p.kind = std::string(steps.kind);
    p.status = std::string(kp::kProposalStatusPendingSync);
    p.action = built->action;
    p.owner_catalog_item_id = built->owner_catalog_item_id;
    p.owner_catalog_suggestion_id = built->owner_catalog_suggestion_id;
    p.recipe_version_id = built->recipe_version_id;
    // The row's text is taken from the same JSON object the event sends, and has to be taken
    // before that object is moved into the outbox write below.
    p.payload.text = wire::Marshal(built->payload);
    // Trimmed so that a later " cat-1 " can be recognised as a repeat of "cat-1".
    p.outbox_command_id = Trimmed(meta.command_id);
    p.outbox_event_type = std::string(steps.event_type);
    p.created_by_employee_id = op->employee.id;
    p.created_at = p.updated_at = now;
    // Row and event are written in the same transaction, and an error from either is returned to
    // it. A row without its event would sit in pending_sync with nothing to send.
    if (auto stored = repo_.kitchen.CreateKitchenProposal(tx_ctx, p); !stored) return stored;

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = restaurant_id;
    write.aggregate_type = std::string(kProposalAggregate);
    write.aggregate_id = p.id;
    write.event_type = std::string(steps.event_type);
    write.payload = std::move(built->payload);
    if (auto written = shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
        !written) {
      return written;
    }
    // Set only once both writes have succeeded; p is not used afterwards.
    result = std::move(p);
    return {};
  });
  // The callback may have filled result and the transaction still fail afterwards, for example on
  // commit. Clearing it keeps the audit below from reporting a proposal that was not stored.
  if (!st) result.reset();

  // A replayed proposal takes this branch too, so its audit entry shows the status it has now,
  // which need not be pending_sync.
  if (result) {
    audit.data_object_id = result->id;
    shared::AuditOutcome(steps.outcome_message, {{"proposal_status", result->status}}, audit, std::nullopt);
  } else {
    shared::AuditOutcome(steps.outcome_message, {}, audit, detail::ErrorOf(st));
  }
  if (!st) return std::unexpected(st.error());
  // Result is set here, because both ways the callback succeeds fill it.
  return std::move(*result);
}

// Describes a catalog proposal to CreateProposal. The builder captures the command by reference,
// which holds because CreateProposal runs it before this function returns; it must not be kept for
// later.
Result<kp::Proposal> Service::CreateCatalogSuggestion(const Context& ctx, CreateCatalogSuggestionCommand command) {
  detail::ProposalSteps steps;
  steps.permission = kCatalogSuggestPermission;
  steps.audit_action = "kitchen_proposal.suggest_catalog";
  steps.kind = kp::kProposalKindCatalog;
  steps.event_type = kp::kEventCatalogItemChangeSuggested;
  steps.attempt_message = "catalog suggestion requested";
  steps.outcome_message = "catalog suggestion completed";
  // Logged before the builder validates anything, so the action may be an unsupported one. The
  // item id is masked.
  steps.attempt_attrs = {{"suggestion_action", Trimmed(command.action)},
                         {"catalog_item_id", MaskID(command.catalog_item_id)}};
  steps.build = [&](const Context& c, const std::string& restaurant_id, const std::string& employee_id,
                    const std::string& at) -> Result<detail::BuiltProposal> {
    if (auto valid = ValidateCatalogSuggestion(command); !valid) return std::unexpected(valid.error());
    const std::string item_id = Trimmed(command.catalog_item_id);
    // An id given with create is looked up too. The item only has to exist: an inactive one is
    // accepted, unlike the owner of a new recipe.
    if (!item_id.empty()) {
      if (auto item = repo_.catalog.GetCatalogItem(c, item_id); !item) return std::unexpected(item.error());
    }
    detail::BuiltProposal b;
    b.id = TrimOrNewID(command.suggestion_id);
    b.group_id = Trimmed(command.proposal_group_id);
    b.action = Trimmed(command.action);
    // The row keeps the item under the owner column that recipe proposals also use, while the
    // payload calls it catalog_item_id.
    b.owner_catalog_item_id = item_id;
    // All keys are present, with optional texts sent as "" when blank. The kind needs no trimming,
    // since validation accepts only an exact match.
    b.payload = SortedObject({{"suggestion_id", b.id},
                              {"proposal_group_id", b.group_id},
                              {"restaurant_id", restaurant_id},
                              {"action", b.action},
                              {"catalog_item_id", item_id},
                              {"kind", command.kind},
                              {"name", Trimmed(command.name)},
                              {"sku", Trimmed(command.sku)},
                              {"base_unit", Trimmed(command.base_unit)},
                              {"kitchen_type", Trimmed(command.kitchen_type)},
                              {"accounting_category", Trimmed(command.accounting_category)},
                              {"reason", Trimmed(command.reason)},
                              {"suggested_by_employee_id", employee_id},
                              {"suggested_at", at}});
    return b;
  };
  // The meta is copied and not moved, leaving the command intact for the builder that still refers
  // to it.
  return CreateProposal(ctx, command.meta, steps);
}

// The recipe counterpart, with the same lifetime rule for its builder. Validation here also
// resolves ids, so row and payload can name a version or an owner that the caller did not send.
Result<kp::Proposal> Service::CreateRecipeSuggestion(const Context& ctx, CreateRecipeSuggestionCommand command) {
  detail::ProposalSteps steps;
  steps.permission = kRecipeSuggestPermission;
  steps.audit_action = "kitchen_proposal.suggest_recipe";
  steps.kind = kp::kProposalKindRecipe;
  steps.event_type = kp::kEventRecipeChangeSuggested;
  steps.attempt_message = "recipe suggestion requested";
  steps.outcome_message = "recipe suggestion completed";
  steps.attempt_attrs = {{"suggestion_action", Trimmed(command.action)},
                         {"change_count", static_cast<int64_t>(command.changes.size())}};
  steps.build = [&](const Context& c, const std::string& restaurant_id, const std::string& employee_id,
                    const std::string& at) -> Result<detail::BuiltProposal> {
    auto resolved = ValidateRecipeSuggestion(c, command);
    if (!resolved) return std::unexpected(resolved.error());
    detail::BuiltProposal b;
    b.id = TrimOrNewID(command.suggestion_id);
    b.group_id = Trimmed(command.proposal_group_id);
    b.action = Trimmed(command.action);
    // First is the version and second the owner. Both are strings, so a swap would compile. They
    // are moved out, which is why the payload below reads them from b.
    b.recipe_version_id = std::move(resolved->first);
    b.owner_catalog_item_id = std::move(resolved->second);
    b.owner_catalog_suggestion_id = Trimmed(command.owner_catalog_suggestion_id);
    b.payload = SortedObject({{"suggestion_id", b.id},
                              {"proposal_group_id", b.group_id},
                              {"restaurant_id", restaurant_id},
                              {"recipe_version_id", b.recipe_version_id},
                              {"owner_catalog_item_id", b.owner_catalog_item_id},
                              {"owner_catalog_suggestion_id", b.owner_catalog_suggestion_id},
                              {"action", b.action},
                              {"prep_time_delta_minutes", command.prep_time_delta_minutes},
                              {"changes", NormalizedRecipeSuggestionChanges(command.changes)},
                              {"reason", Trimmed(command.reason)},
                              {"suggested_by_employee_id", employee_id},
                              {"suggested_at", at}});
    return b;
  };
  return CreateProposal(ctx, command.meta, steps);
}

// Reads the proposals of the operator's own restaurant, whoever made them. Kind and status are
// compared untrimmed and exactly, with empty meaning no filter chosen. A missing permission or an
// unsupported filter returns before the audit at the end.
Result<std::vector<kp::Proposal>> Service::ListProposals(const Context& ctx, ListProposalsCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = detail::RequireOperator(ctx, repo_.staff, command.meta, kViewPermission);
  if (!op) return std::unexpected(op.error());
  if (!command.kind.empty() && command.kind != kp::kProposalKindCatalog && command.kind != kp::kProposalKindRecipe) {
    return Refuse(domain::ErrInvalidOperation, "unsupported kitchen proposal kind");
  }
  if (!command.status.empty() && !OneOf(kProposalStatuses, command.status)) {
    return Refuse(domain::ErrInvalidOperation, "unsupported kitchen proposal status");
  }
  kp::ProposalListQuery query;
  query.restaurant_id = op->employee.restaurant_id;
  query.kind = command.kind;
  query.status = command.status;
  // Naming a status must also let finished proposals through; otherwise asking for "approved"
  // would find nothing. With no status, approved and rejected ones stay out of the list.
  query.include_terminal = !command.status.empty();
  query.limit = command.limit;
  query.offset = command.offset;
  auto list = repo_.kitchen.ListKitchenProposals(ctx, query);
  // Written after the read, so that one entry covers success and failure. A failed read reports a
  // count of 0 along with its error.
  shared::Audit audit = detail::KitchenAudit("kitchen_proposal.list", "kitchen_proposal", "read", command.meta);
  shared::AuditOutcome("kitchen proposals list completed",
                       {{"proposal_count", static_cast<int64_t>(list ? list->size() : 0)},
                        {"kind", command.kind},
                        {"status", command.status}},
                       audit, list ? shared::MaybeError() : shared::MaybeError(list.error()));
  return list;
}

}  // namespace tarvos::pos::app::kitchen
