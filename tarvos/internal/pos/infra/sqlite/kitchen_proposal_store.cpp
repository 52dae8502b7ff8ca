// Kitchen proposals: created with the outbox event that carries them to the
// cloud, found again by that event's command id, and moved by the cloud's
// feedback. The texts are stored as given, the empty text included.
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Arg;
namespace kitchen = ::tarvos::pos::domain::kitchen;

// A limit from 1 to 100 is used as given and any other falls back to 50, not to the nearest bound:
// 0 and 101 both read 50 rows.
constexpr int64_t kDefaultProposalLimit = 50;
constexpr int64_t kMaxProposalLimit = 100;

// The order of these 17 columns is shared by three places that match by position alone: the
// placeholders of kInsertProposal, the bind list in CreateKitchenProposal and the destinations in
// ScanKitchenProposal. A new column has to enter all of them at the same place; two swapped text
// columns would raise no error.
#define KITCHEN_PROPOSAL_COLUMNS                                                                         \
  "id, restaurant_id, proposal_group_id, kind, status, action, owner_catalog_item_id, "                  \
  "owner_catalog_suggestion_id, recipe_version_id, payload_json, outbox_command_id, outbox_event_type, " \
  "created_by_employee_id, created_at, updated_at, cloud_version, cloud_updated_at"

constexpr std::string_view kSelectProposals = "SELECT " KITCHEN_PROPOSAL_COLUMNS " FROM kitchen_proposals";
constexpr std::string_view kInsertProposal = "INSERT INTO kitchen_proposals (" KITCHEN_PROPOSAL_COLUMNS
                                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Sets the cloud's answer and updated_at only, so the payload, the creation time and the outbox
// columns stay as they were inserted.
constexpr std::string_view kApplyFeedback =
    "UPDATE kitchen_proposals SET status = ?, cloud_version = ?, cloud_updated_at = ?, updated_at = ? "
    "WHERE id = ? AND kind = ?";

// Reads from a single row and from a cursor alike, so the lookup by command id and the list decode
// the same way. The error goes back raw; the callers pass it through NormalizeErr.
template <class Source>
Status ScanKitchenProposal(const Source& src, kitchen::Proposal& out) {
  // Times are stored as text, so they land in locals first and are parsed only once the whole row
  // has been read.
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.proposal_group_id, out.kind, out.status, out.action,
                          out.owner_catalog_item_id, out.owner_catalog_suggestion_id, out.recipe_version_id,
                          out.payload.text, out.outbox_command_id, out.outbox_event_type, out.created_by_employee_id,
                          created_at, updated_at, out.cloud_version, out.cloud_updated_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

// Plain insert with no look for an earlier row: a repeated id comes back as the duplicate error.
// Writing through execer(ctx) lets the row join the transaction the context carries.
Status KitchenStore::CreateKitchenProposal(const Context& ctx, const kitchen::Proposal& p) {
  auto done = execer(ctx).Exec(
      ctx, kInsertProposal,
      {p.id, p.restaurant_id, p.proposal_group_id, p.kind, p.status, p.action, p.owner_catalog_item_id,
       p.owner_catalog_suggestion_id, p.recipe_version_id, p.payload.text, p.outbox_command_id, p.outbox_event_type,
       p.created_by_employee_id, DBTime(p.created_at), DBTime(p.updated_at), p.cloud_version, p.cloud_updated_at});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Several rows may share a command id; the earliest created one answers. A missing row shows up
// only when the row is scanned, and NormalizeErr turns that into the not-found error.
Result<kitchen::Proposal> KitchenStore::GetKitchenProposalByCommandID(const Context& ctx, std::string_view command_id) {
  auto row = queryer(ctx).QueryRow(
      ctx, std::string(kSelectProposals) + " WHERE outbox_command_id = ? ORDER BY created_at LIMIT 1",
      {TrimSpace(command_id)});
  kitchen::Proposal out;
  if (auto scanned = ScanKitchenProposal(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<std::vector<kitchen::Proposal>> KitchenStore::ListKitchenProposals(const Context& ctx,
                                                                          const kitchen::ProposalListQuery& q) {
  // The clause text and the arguments grow in step: each added "?" needs its value appended at the
  // same moment, as binding goes by position.
  std::string where = " WHERE restaurant_id = ?";
  std::vector<Arg> args{TrimSpace(q.restaurant_id)};
  // Kind and status are bound as given; only an empty one means any.
  auto exact = [&](std::string_view clause, std::string_view value) {
    if (value.empty()) return;
    where += " AND ";
    where += clause;
    args.emplace_back(value);
  };
  // Unlike the exact filter, a value of spaces alone sets no condition, and " cat-1 " matches
  // "cat-1".
  auto trimmed = [&](std::string_view clause, std::string_view value) {
    if (IsBlank(value)) return;
    where += " AND ";
    where += clause;
    args.emplace_back(TrimSpace(value));
  };
  exact("kind = ?", q.kind);
  exact("status = ?", q.status);
  trimmed("owner_catalog_item_id = ?", q.owner_catalog_item_id);
  trimmed("recipe_version_id = ?", q.recipe_version_id);
  trimmed("outbox_event_type = ?", q.outbox_event_type);
  trimmed("outbox_command_id = ?", q.outbox_command_id);
  // Approved and rejected proposals are done with: shown only when asked.
  if (!q.include_terminal && q.status.empty()) {
    where += " AND status IN ('draft','pending_sync','synced','changes_requested','failed')";
  }
  args.emplace_back(q.limit >= 1 && q.limit <= kMaxProposalLimit ? q.limit : kDefaultProposalLimit);
  // A negative offset reads from the first row.
  args.emplace_back(q.offset < 0 ? 0 : q.offset);
  // The id breaks ties between equal creation times, so the order is total and successive pages
  // neither repeat nor skip rows of an unchanged table.
  return QueryProposals(
      ctx, std::string(kSelectProposals) + where + " ORDER BY created_at DESC, id DESC LIMIT ? + 0 OFFSET ?", args);
}

Result<std::vector<kitchen::Proposal>> KitchenStore::QueryProposals(const Context& ctx, std::string_view sql,
                                                                    std::span<const Arg> args) {
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<kitchen::Proposal> out;
  while (rows->Next()) {
    kitchen::Proposal p;
    if (auto scanned = ScanKitchenProposal(*rows, p); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(p));
  }
  // Next() also returns false when reading fails, so without this check a broken read would pass
  // for a shorter list.
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

// The stored cloud_version is not compared with the new one: the last call wins, whatever the
// versions.
Status KitchenStore::ApplyKitchenProposalFeedback(const Context& ctx, std::string_view kind,
                                                  std::string_view proposal_id, std::string_view status,
                                                  int64_t cloud_version, std::string_view cloud_updated_at,
                                                  std::string_view now) {
  // The kind is part of the match: feedback for the other kind's proposal of
  // the same id must not touch it. No match is no error.
  auto done = execer(ctx).Exec(ctx, kApplyFeedback,
                               {status, cloud_version, cloud_updated_at, DBTimeText(now), TrimSpace(proposal_id), kind});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
