/*
 * Checks how transport errors become print failures and which path a printer's bytes take. Two
 * recording fakes stand in for the direct sender and the agent, so the tests need no network or
 * device. The direct fake succeeds and the agent fake fails, which also shows that an agent's
 * error reaches the caller unchanged.
 */
#include "tarvos/internal/pos/app/print/sender.h"

#include <gtest/gtest.h>

#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print {
namespace {

namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;

TEST(ClassifyTransportErrorTest, TheWritersKindsThroughAnyWrapping) {
  struct Case {
    Error error;
    std::string code, reason;
  };
  // The first row wraps its error, so a comparison of the outermost error alone would fail it. The
  // last carries none of the three transport kinds and must fall back to the unknown printer.
  const Case cases[] = {
      {Error::Wrap(Error::Of(escpos::ErrPrinterTimeout, "write"), "deliver: "), "PRINT_TCP_TIMEOUT", "TCP_TIMEOUT"},
      {Error::Of(escpos::ErrTCPConnectFailed, "connect 127.0.0.1:9"), "PRINT_TCP_CONNECT_FAILED",
       "TCP_CONNECT_FAILED"},
      {Error::Of(escpos::ErrPrinterWriteFailed, "broken pipe"), "PRINT_TCP_WRITE_FAILED", "TCP_WRITE_FAILED"},
      {Error("unsupported printer type \"serial\""), "PRINT_ROUTING_INVALID", "PRINTER_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.Text());
    Error classified = ClassifyTransportError(c.error);
    EXPECT_EQ(classified.Text(), c.code);
    const auto* failure = classified.As<receipt::PrintFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->reason, c.reason);
  }
}

class RecordingSender final : public Sender {
 public:
  std::vector<escpos::PrinterConfig> sent;
  ::platform::Status Send(const Context&, const escpos::PrinterConfig& config, std::string_view) override {
    sent.push_back(config);
    return {};
  }
};

// Fails after recording, so one call proves both what the agent was given and what the caller gets
// back.
class RecordingAgent final : public adapterhost::AgentPrintSender {
 public:
  std::vector<adapterhost::AgentPrint> sent;
  std::string bytes;
  ::platform::Status Send(const Context&, const adapterhost::AgentPrint& print, std::string_view b) override {
    sent.push_back(print);
    // Copied because the view need not outlive the call, while the test reads the bytes
    // afterwards.
    bytes = std::string(b);
    return Fail(receipt::NewPrintFailure("agent_offline", receipt::kReasonAdapterUnavailable));
  }
};

TEST(DeliverySenderTest, UsbPrintersGoThroughTheAgentAndTheRestDirectly) {
  RecordingSender direct;
  RecordingAgent agent;
  DeliverySender sender(agent, direct);
  escpos::PrinterConfig tcp{.printer_id = "p-1", .target_id = "t-1", .type = "tcp", .address = "127.0.0.1"};
  ASSERT_TRUE(sender.Send(Context::Background(), tcp, "abc"));
  // The padded upper-case type must still select the agent, and the timeout of 700 is there to be
  // found again in the agent's request.
  escpos::PrinterConfig usb{.printer_id = "p-2", .target_id = "t-2", .type = " USB ", .write_timeout_ms = 700};
  auto agent_sent = sender.Send(Context::Background(), usb, "\x1b@");
  ASSERT_FALSE(agent_sent);
  EXPECT_EQ(agent_sent.error().Text(), "agent_offline");

  // Exactly one entry in each fake shows that neither printer was served by both paths.
  ASSERT_EQ(direct.sent.size(), 1u);
  EXPECT_EQ(direct.sent[0].printer_id, "p-1");
  ASSERT_EQ(agent.sent.size(), 1u);
  EXPECT_EQ(agent.sent[0].printer_id, "p-2");
  EXPECT_EQ(agent.sent[0].target_id, "t-2");
  EXPECT_EQ(agent.sent[0].write_timeout_ms, 700);
  EXPECT_EQ(agent.bytes, "\x1b@");
}

}  // namespace
}  // namespace tarvos::pos::app::print
