// How rendered bytes reach a printer: straight over raw TCP (or a device
// path) through the transport, or through the printer agent for USB printers.
// A failed delivery is a PrintFailure the print processing records. Stateless
// apart from the collaborators it is given; thread-safe when they are.
#pragma once

#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/escpos/printer_config.h"
#include "tarvos/internal/platform/receipt/escpos/transport.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_sender.h"

namespace tarvos::pos::app::print {

namespace escpos = ::tarvos::platform::receipt::escpos;

// The print processing's byte sender; fakes implement it in tests.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual ::platform::Status Send(const ::platform::Context& ctx, const escpos::PrinterConfig& config,
                                  std::string_view bytes) = 0;
};

// The raw writer's failure as a PrintFailure: its three transport kinds by
// identity through any wrapping, anything else as an unknown printer.
::platform::Error ClassifyTransportError(const ::platform::Error& error);

// Direct delivery through a transport; the transport must outlive it.
class RawSender final : public Sender {
 public:
  explicit RawSender(escpos::Transport& transport) : transport_(transport) {}
  ::platform::Status Send(const ::platform::Context& ctx, const escpos::PrinterConfig& config,
                          std::string_view bytes) override;

 private:
  escpos::Transport& transport_;
};

// USB printers through the agent, every other printer directly. Both must
// outlive it.
class DeliverySender final : public Sender {
 public:
  DeliverySender(adapterhost::AgentPrintSender& agent, Sender& direct) : agent_(agent), direct_(direct) {}
  ::platform::Status Send(const ::platform::Context& ctx, const escpos::PrinterConfig& config,
                          std::string_view bytes) override;

 private:
  adapterhost::AgentPrintSender& agent_;
  Sender& direct_;
};

}  // namespace tarvos::pos::app::print
