// The requests Sales hands the print queue: one record per enqueue operation.
// Only the ids, the scope and the time are read; Meta and PrintInput's
// precheck id travel along for the callers. Plain values.
#pragma once

#include <string>
#include <vector>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::print {

using TimePoint = ::platform::clock::TimePoint;

// A precheck's first print, routed by its section.
struct PrecheckPrintInput {
  shared::CommandMeta meta;
  std::string restaurant_id;
  std::string precheck_id;
  std::string section_id;
  // kZeroTime takes the clock's time.
  TimePoint now = ::platform::clock::kZeroTime;
};

struct PrecheckReprintPrintInput {
  std::string restaurant_id;
  std::string precheck_id;
  std::string section_id;
  std::string command_id;
  // Stored as given.
  TimePoint now = ::platform::clock::kZeroTime;
};

// A closed check: its own print and one per ticket, routed by the sales point.
struct PrintInput {
  shared::CommandMeta meta;
  std::string restaurant_id;
  std::string check_id;
  std::string precheck_id;
  std::string sales_point_id;
  std::vector<std::string> ticket_ids;
  // kZeroTime takes the clock's time.
  TimePoint now = ::platform::clock::kZeroTime;
};

struct CheckReprintPrintInput {
  std::string restaurant_id;
  std::string check_id;
  std::string sales_point_id;
  std::string command_id;
  // Stored as given.
  TimePoint now = ::platform::clock::kZeroTime;
};

struct TicketReprintPrintInput {
  std::string restaurant_id;
  std::string ticket_id;
  std::string sales_point_id;
  std::string command_id;
  // Stored as given.
  TimePoint now = ::platform::clock::kZeroTime;
};

// The report of a closed cash session, routed restaurant-wide.
struct CashSessionReportPrintInput {
  std::string restaurant_id;
  std::string cash_session_id;
  // kZeroTime takes the clock's time.
  TimePoint now = ::platform::clock::kZeroTime;
};

}  // namespace tarvos::pos::app::print
