// What the ticket service sees of the print queue: the ticket reprint alone.
#pragma once

#include "tarvos/internal/pos/app/print/ports.h"

namespace tarvos::pos::app::ticket {

using PrintEnqueuer = ::tarvos::pos::app::print::TicketReprintEnqueuer;

}  // namespace tarvos::pos::app::ticket
