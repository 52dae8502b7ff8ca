// The agent path of print delivery: a rendered print for a USB printer,
// bound to a device the agent sees, becomes one "print.send" exchange, and
// the outcome becomes a PrintFailure the print processing records. Printers
// of any other type are not its business (ServedByAgent tells the caller).
// Stateless and thread-safe; nothing here retries or logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/domain/receipt/printer_binding.h"
#include "tarvos/internal/pos/ports/printing.h"

namespace tarvos::pos::app::print::adapterhost {

// True for the printer types the agent serves: "usb", in any case, blanks
// around allowed.
bool ServedByAgent(std::string_view printer_type);

// What the agent path reads of a printer configuration.
struct AgentPrint {
  std::string printer_id{};
  // The print job target being delivered; empty for a print without one (a
  // test print).
  std::string target_id{};
  // The agent's device write limit (0 or less means 5 s, at most 60 s);
  // corvane waits that long plus the agent's margin.
  int64_t write_timeout_ms = 0;
};

// The print processing's view of the agent path; fakes implement it in tests.
class AgentPrintSender {
 public:
  virtual ~AgentPrintSender() = default;
  // No error when the agent took the bytes; otherwise a PrintFailure, or a
  // store error unchanged.
  virtual ::platform::Status Send(const Context& ctx, const AgentPrint& print, std::string_view bytes) = 0;
};

// The two store operations the sender uses.
class AdapterSenderRepository {
 public:
  virtual ~AdapterSenderRepository() = default;
  virtual Result<domain::receipt::PrinterPhysicalBinding> GetPrinterPhysicalBinding(const Context& ctx,
                                                                                    std::string_view printer_id) = 0;
  virtual ::platform::Status SetPrintJobTargetDispatchedAt(const Context& ctx, std::string_view target_id,
                                                           ::platform::clock::TimePoint dispatched_at,
                                                           ::platform::clock::TimePoint now) = 0;
};

// The store's printing ports seen as an AdapterSenderRepository; both must
// outlive it (one object, the store, usually implements both).
class StoreSenderRepository final : public AdapterSenderRepository {
 public:
  StoreSenderRepository(ports::PrinterRepository& printers, ports::PrintQueueRepository& queue)
      : printers_(printers), queue_(queue) {}
  Result<domain::receipt::PrinterPhysicalBinding> GetPrinterPhysicalBinding(const Context& ctx,
                                                                            std::string_view printer_id) override {
    return printers_.GetPrinterPhysicalBinding(ctx, printer_id);
  }
  ::platform::Status SetPrintJobTargetDispatchedAt(const Context& ctx, std::string_view target_id,
                                                   ::platform::clock::TimePoint dispatched_at,
                                                   ::platform::clock::TimePoint now) override {
    return queue_.SetPrintJobTargetDispatchedAt(ctx, target_id, dispatched_at, now);
  }

 private:
  ports::PrinterRepository& printers_;
  ports::PrintQueueRepository& queue_;
};

class AdapterSender final : public AgentPrintSender {
 public:
  // repo null: every print fails as an unknown printer; client null (the
  // agent link is off): every print fails as "agent_offline". The pointees
  // must outlive the sender.
  AdapterSender(AdapterSenderRepository* repo, AdapterPrintClient* client, const ::platform::clock::Clock& clock)
      : repo_(repo), client_(client), clock_(clock) {}

  ::platform::Status Send(const Context& ctx, const AgentPrint& print, std::string_view bytes) override;

 private:
  AdapterSenderRepository* repo_;
  AdapterPrintClient* client_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::print::adapterhost
