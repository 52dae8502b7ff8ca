/*
 * Lets an entrance operator choose a section, check ticket codes there and read back past checks.
 * Ticket confirmation takes the section from the stored selection, so a selection must come first.
 * Both writing operations put their changes and outbox events in one transaction, after a test
 * that the command id was not processed before. History is rebuilt from the payloads of stored
 * check events, so its reader and the event writer must agree on field names.
 */
#include "tarvos/internal/pos/app/checker/service.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"

namespace tarvos::pos::app::checker {

namespace domain = ::tarvos::pos::domain;
namespace ticketdomain = ::tarvos::pos::domain::ticket;
namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Status;
using ::platform::text::TrimSpace;

namespace {

constexpr std::string_view kEntranceMode = "entrance";
constexpr std::string_view kTicketCodeChecked = "TicketCodeChecked";
constexpr int kMaxHistoryLimit = 100;
constexpr int kDefaultHistoryLimit = 50;

// Both conditions count: a section switched off is not listed and admits no ticket, even if chosen
// earlier.
bool IsActiveEntrance(const ::tarvos::pos::domain::floor::RestaurantSection& section) {
  return section.mode == kEntranceMode && section.is_active;
}

// The gate, then the open shift every checker operation needs.
Result<shared::OperatorContext> RequireCheckerOnShift(const Context& ctx, const CheckerPorts& repo,
                                                      const shared::CommandMeta& meta) {
  // The gate can succeed and still hold no operator, so the error and the empty case are refused
  // separately.
  auto op = shared::EnsureOperatorSession(ctx, repo.staff, meta, {std::string(kPermission)});
  if (!op) return std::unexpected(op.error());
  if (!*op) return domain::Refuse(domain::ErrForbidden, "operator context is required");
  auto shift = repo.shifts.GetOpenShiftByEmployee(ctx, (*op)->employee.restaurant_id, (*op)->employee.id);
  if (!shift) {
    // A missing shift is reported as a broken rule of its own, while any other store error is
    // passed on unchanged.
    if (shift.error().Is(domain::ErrNotFound)) {
      return domain::Refuse(domain::ErrInvariantViolation, "open employee shift is required");
    }
    return std::unexpected(shift.error());
  }
  return std::move(**op);
}

// Fills what the checker events have in common. The restaurant comes from the operator's employee
// record, not from the command.
shared::OutboxWrite Event(const shared::CommandMeta& meta, const shared::OperatorContext& op,
                          std::string aggregate_type, std::string aggregate_id, std::string event_type,
                          wire::Json payload) {
  shared::OutboxWrite write;
  write.meta = meta;
  write.restaurant_id = op.employee.restaurant_id;
  write.aggregate_type = std::move(aggregate_type);
  write.aggregate_id = std::move(aggregate_id);
  write.event_type = std::move(event_type);
  write.payload = std::move(payload);
  return write;
}

}  // namespace

// The ports, transaction manager, id generator and clock are held by reference, so they must
// outlive the service.
Service::Service(CheckerPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<checkerdomain::Context> Service::ContextAsOperator(const Context& ctx, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  auto op = RequireCheckerOnShift(ctx, repo_, meta);
  if (!op) return std::unexpected(op.error());
  auto sections = repo_.floor.ListRestaurantSections(ctx, op->employee.restaurant_id);
  if (!sections) return std::unexpected(sections.error());

  checkerdomain::Context out;
  out.employee_id = op->employee.id;
  for (auto& section : *sections) {
    if (IsActiveEntrance(section)) out.sections.push_back(std::move(section));
  }
  // No saved row means nothing was chosen yet: section_id stays empty and the call still succeeds.
  auto setting = repo_.checker.GetCheckerOperatorSetting(ctx, op->employee.restaurant_id, op->employee.id);
  if (setting) {
    // A saved section that stopped being an active entrance is not shown.
    bool listed = std::any_of(out.sections.begin(), out.sections.end(),
                              [&](const auto& s) { return s.id == setting->section_id; });
    if (listed) out.section_id = setting->section_id;
  } else if (!setting.error().Is(domain::ErrNotFound)) {
    return std::unexpected(setting.error());
  }
  return out;
}

Result<checkerdomain::Context> Service::SelectSectionAsOperator(const Context& ctx, SelectSectionCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = RequireCheckerOnShift(ctx, repo_, command.meta);
  if (!op) return std::unexpected(op.error());
  const std::string section_id(TrimSpace(command.section_id));
  if (section_id.empty()) return domain::Refuse(domain::ErrInvalidOperation, "section_id is required");
  auto section = repo_.floor.GetRestaurantSection(ctx, section_id);
  if (!section) return std::unexpected(section.error());
  if (section->restaurant_id != op->employee.restaurant_id) return std::unexpected(::platform::Error(domain::ErrForbidden));
  if (!IsActiveEntrance(*section)) {
    return domain::Refuse(domain::ErrInvalidOperation, "active entrance section is required");
  }
  // The id must be filled in before the events are built from meta. A caller that wants a repeat
  // recognised has to send its own id, as a blank one gets a fresh value on each call.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;

  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Tested inside the transaction, so the test and the writes that follow stand or fall
    // together.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    std::string previous;
    // Read before the upsert replaces it, as the event reports both sections. On a first selection
    // previous stays empty and is left out of the payload.
    auto current = repo_.checker.GetCheckerOperatorSetting(tx_ctx, op->employee.restaurant_id, op->employee.id);
    if (current) {
      previous = current->section_id;
    } else if (!current.error().Is(domain::ErrNotFound)) {
      return std::unexpected(current.error());
    }
    checkerdomain::OperatorSetting setting{op->employee.restaurant_id, op->employee.id, section_id, clock_.Now()};
    if (auto saved = repo_.checker.UpsertCheckerOperatorSetting(tx_ctx, setting); !saved) return saved;
    wire::Json payload = wire::Json::object();
    wire::Put(payload, "employee_id", op->employee.id);
    wire::PutOmitEmpty(payload, "previous_section_id", previous);
    wire::Put(payload, "section_id", section_id);
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_,
                               Event(meta, *op, "CheckerOperator", op->employee.id, "CheckerEntranceSectionSelected",
                                     std::move(payload)));
  });
  if (!st) return std::unexpected(st.error());
  // Runs after the transaction has succeeded, so the answer is built from the saved row.
  return ContextAsOperator(ctx, meta);
}

Result<checkerdomain::ConfirmResult> Service::ConfirmTicketAsOperator(const Context& ctx,
                                                                      ConfirmTicketCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = RequireCheckerOnShift(ctx, repo_, command.meta);
  if (!op) return std::unexpected(op.error());
  const std::string code(TrimSpace(command.code));
  if (code.empty()) return domain::Refuse(domain::ErrInvalidOperation, "code is required");
  const std::string& restaurant_id = op->employee.restaurant_id;

  auto setting = repo_.checker.GetCheckerOperatorSetting(ctx, restaurant_id, op->employee.id);
  if (!setting) {
    if (setting.error().Is(domain::ErrNotFound)) {
      return domain::Refuse(domain::ErrInvalidOperation, "checker entrance section is not selected");
    }
    return std::unexpected(setting.error());
  }
  auto section = repo_.floor.GetRestaurantSection(ctx, setting->section_id);
  if (!section) return std::unexpected(section.error());
  // The section may have been switched off or changed mode since it was selected, so it is judged
  // again on each confirmation.
  if (section->restaurant_id != restaurant_id || !IsActiveEntrance(*section)) {
    return domain::Refuse(domain::ErrInvalidOperation, "selected checker entrance section is unavailable");
  }
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;

  checkerdomain::ConfirmResult result;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    // Starts as a denial, and allowed turns true only after each check below has passed.
    result = checkerdomain::ConfirmResult{false, "", section->id, ""};
    // Writes the attempt event from whatever result holds at the time, so result must be complete
    // first. A denial returns the status of this write, not an error, so that its event is kept.
    auto record = [&]() -> Status {
      wire::Json payload = wire::Json::object();
      wire::PutOmitEmpty(payload, "ticket_id", result.ticket_id);
      wire::Put(payload, "section_id", result.section_id);
      wire::Put(payload, "allowed", result.allowed);
      wire::PutOmitEmpty(payload, "denied_reason", result.denied_reason);
      // An unknown ticket has no id to file the attempt under, so the section's id stands in.
      std::string aggregate = result.ticket_id.empty() ? result.section_id : result.ticket_id;
      return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_,
                                 Event(meta, *op, "CheckerAttempt", aggregate, std::string(kTicketCodeChecked),
                                       std::move(payload)));
    };

    auto unit = repo_.tickets.GetTicketUnitByTicketNumber(tx_ctx, ticketdomain::ParseTicketNumber(code));
    // Not found becomes a denial below; any other error must end the call, or a failing store
    // would look like an unknown ticket.
    if (!unit && !unit.error().Is(domain::ErrNotFound)) return std::unexpected(unit.error());
    if (!unit || unit->restaurant_id != restaurant_id) {
      // Another restaurant's ticket is not shown to exist.
      result.denied_reason = std::string(checkerdomain::kDeniedTicketNotFound);
      return record();
    }
    // Set once the ticket is known to belong to this restaurant, so the answer and event for a
    // foreign ticket carry no ticket id.
    result.ticket_id = unit->id;
    if (unit->status != ticketdomain::kTicketStatusActive) {
      result.denied_reason = std::string(checkerdomain::kDeniedTicketNotActive);
      return record();
    }

    // The tag gate: a section without an access tag admits nobody.
    const std::string access_tag(TrimSpace(section->access_tag_id));
    if (access_tag.empty()) {
      result.denied_reason = std::string(checkerdomain::kDeniedSectionTagMissing);
      return record();
    }
    auto tags = repo_.catalog.ListCatalogItemTagIDs(tx_ctx, unit->catalog_item_id);
    if (!tags) return std::unexpected(tags.error());
    // The ticket's catalog item must carry the section's tag, compared exactly. With section tag
    // "t2", item tags "t1" and "t2" admit the ticket, while "t1" and "T2" give a tag mismatch.
    if (std::find(tags->begin(), tags->end(), access_tag) == tags->end()) {
      result.denied_reason = std::string(checkerdomain::kDeniedTagMismatch);
      return record();
    }

    // Set before record so that the attempt event says so. If a write below fails, the caller gets
    // the error and not this result.
    result.allowed = true;
    if (auto used = repo_.tickets.MarkTicketUnitUsed(tx_ctx, unit->id, clock_.Now()); !used) return used;
    if (auto checked = record(); !checked) return checked;
    // An admission leaves two events with the same command id, the attempt and then this one; a
    // denial leaves just the attempt.
    wire::Json payload = wire::Json::object();
    wire::Put(payload, "ticket_id", unit->id);
    wire::Put(payload, "section_id", section->id);
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_,
                               Event(meta, *op, "Ticket", unit->id, "TicketServiceUsed", std::move(payload)));
  });
  if (!st) return std::unexpected(st.error());
  return result;
}

Result<std::vector<checkerdomain::HistoryItem>> Service::HistoryAsOperator(const Context& ctx, int limit,
                                                                           shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  auto op = RequireCheckerOnShift(ctx, repo_, meta);
  if (!op) return std::unexpected(op.error());
  // An out-of-range limit falls back to the default and is not clamped: 0 and 101 both become 50,
  // while 100 stays 100.
  if (limit < 1 || limit > kMaxHistoryLimit) limit = kDefaultHistoryLimit;
  auto events = repo_.checker.ListCheckerHistoryEvents(ctx, op->employee.restaurant_id, op->employee.id, limit);
  if (!events) return std::unexpected(events.error());

  std::vector<checkerdomain::HistoryItem> out;
  for (const auto& event : *events) {
    // The fields of a check sit two levels down, under "payload" and then "data". The query has
    // already applied the limit, so events skipped here make the answer shorter than asked.
    auto envelope = wire::Parse(event.payload_json);
    if (!envelope || !envelope->is_object()) continue;
    auto payload = envelope->find("payload");
    if (payload == envelope->end() || !payload->is_object()) continue;
    auto data = payload->find("data");
    if (data == payload->end() || !data->is_object()) continue;
    // A stored event that does not read as a check is skipped, not fatal.
    checkerdomain::HistoryItem item;
    item.event_id = event.event_id;
    item.actor_employee_id = op->employee.id;
    item.occurred_at = event.occurred_at;
    try {
      // A missing key takes the default, which suits ticket_id and denied_reason, both left out of
      // the event when empty. A key holding the wrong type throws, and the event is skipped.
      item.ticket_id = data->value("ticket_id", "");
      item.section_id = data->value("section_id", "");
      item.allowed = data->value("allowed", false);
      item.denied_reason = data->value("denied_reason", "");
    } catch (const wire::Json::exception&) {
      continue;
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tarvos::pos::app::checker
