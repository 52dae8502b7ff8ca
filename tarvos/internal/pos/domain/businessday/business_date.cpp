#include "tarvos/internal/pos/domain/businessday/business_date.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <exception>

#include "tarvos/internal/pos/domain/businessday/business_day.h"
#include "tarvos/internal/pos/domain/businessday/text.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "platform/clock/rfc3339.h"

namespace tarvos::pos::domain::businessday {

namespace {

// nullptr when the zone is unknown; the library throws at its boundary.
const date::time_zone* LocateZone(std::string_view name) {
  try {
    return date::locate_zone(name.empty() ? std::string_view("UTC") : name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

::platform::Result<std::string> BusinessDateLocal(TimePoint t, std::string_view timezone, std::string_view mode,
                                                  std::string_view boundary) {
  auto config = NormalizeBusinessDayConfig(mode, boundary);
  if (!config) return std::unexpected(config.error());

  const date::time_zone* zone = LocateZone(TrimSpace(timezone));
  if (zone == nullptr) return ::platform::Fail(Errorf(ErrInvalidOperation, "invalid restaurant timezone"));

  // Whole seconds suffice against a boundary in whole minutes. The zero time
  // stands for 0001-01-01T00:00:00Z, as its text form says.
  date::sys_seconds instant =
      t == ::platform::clock::kZeroTime
          ? date::sys_seconds(date::sys_days(date::year(1) / date::January / 1))
          : std::chrono::floor<std::chrono::seconds>(t);
  date::local_seconds local = zone->to_local(instant);
  date::local_days day = std::chrono::floor<date::days>(local);
  // The boundary is a wall-clock time: compare the local time of day with it,
  // never subtract it from the instant (wrong by an hour on DST change days).
  if (config->mode == kBusinessDayModeStandard && local - day < std::chrono::minutes(config->boundary_minutes)) {
    day -= date::days(1);
  }
  date::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace tarvos::pos::domain::businessday
