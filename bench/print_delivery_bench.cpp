// Print delivery micro benchmarks, run by hand (not tests):
//   build/bench/print_delivery_bench
// BM_RenderCafeCheck: one receipt from template to printer bytes (the café's
// check template, eight lines, two taxes); the Time column reads as time per
// receipt, goal below 0.1 ms. BM_SendToLoopbackPrinter: rendered receipts
// sent over raw TCP to a printer on the loopback interface; items_per_second
// reads as jobs per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tarvos/internal/platform/receipt/engine/engine.h"
#include "tarvos/internal/platform/receipt/escpos/render.h"
#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tarvos/internal/platform/receipt/printerio/linux_transport.h"

namespace {

namespace engine = ::tarvos::platform::receipt::engine;
namespace escpos = ::tarvos::platform::receipt::escpos;
namespace printerio = ::tarvos::platform::receipt::printerio;

// A missing or malformed file makes the JSON parser throw, whereas a file with no matching
// template gives an empty string.
std::string CheckTemplate() {
  std::ifstream in(std::string(POS_SOURCE_DIR) + "/testdata/master-data/example-restaurant.json");
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& t : nlohmann::json::parse(text.str())["receipt_templates"]) {
    if (t["document_type"] == "check_nonfiscal") return t["content"];
  }
  return {};
}

// Eight lines of 2 * 380 = 760 total 6080, which equals the 5000 and 1080 in the tax entries; a
// change to the line count has to keep them in step. The euro sign does not exist in cp437, the
// code page kPrinter sets, while é does.
engine::PrintContext CafeCheck() {
  engine::PrecheckPrintContext c;
  c.restaurant_name = "Café Ahornhof";
  c.cashier_name = "Mira Hollmann";
  c.precheck_number = "17";
  c.currency_code = "EUR";
  c.currency_minor_unit_digits = 2;
  c.currency_symbol = "€";
  for (int i = 0; i < 8; i++) {
    c.lines.push_back({"Cappuccino " + std::to_string(i), 2, 380, 760, {{"Oat drink", 50}}, false, false});
    c.total_minor += 760;
  }
  c.taxes = {{"VAT 7%", 5000, 350}, {"VAT 19%", 1080, 170}};
  return c;
}

// No port is set here: the loopback benchmark fills it in on its own copy, and rendering needs
// only the options taken from this config.
const escpos::PrinterConfig kPrinter{.printer_id = "prn-counter", .type = "tcp", .address = "127.0.0.1",
                                     .cpl = 48, .codepage = "cp437", .paper_cut_type = "partial"};

// Runs the template into blocks, then the blocks into printer bytes. A failure in either stage
// comes back as an empty string, so callers see that it failed but not why.
std::string Render(const std::string& tmpl, const engine::PrintContext& data) {
  auto blocks = engine::Render(tmpl, data);
  if (!blocks) return {};
  auto bytes = escpos::Render(*blocks, kPrinter.RenderOptions());
  return bytes ? *bytes : std::string();
}

void BM_RenderCafeCheck(benchmark::State& state) {
  const std::string tmpl = CheckTemplate();
  const engine::PrintContext data = CafeCheck();
  // One untimed render first, so a broken template is reported instead of timed as a fast empty
  // result. After SkipWithError the loop below runs no iterations.
  if (Render(tmpl, data).empty()) state.SkipWithError("the template does not render");
  for (auto _ : state) benchmark::DoNotOptimize(Render(tmpl, data));
}
// Time is shown in nanoseconds by default, so the 0.1 ms goal reads as 100000.
BENCHMARK(BM_RenderCafeCheck);

// Each iteration renders the receipt again before sending it, so the jobs per second include
// rendering as well as the transfer.
void BM_SendToLoopbackPrinter(benchmark::State& state) {
  printerio::testing::FakePrinter printer;
  printerio::LinuxTransport transport;
  escpos::PrinterConfig config = kPrinter;
  // The port is known only once the fake printer exists, so it has to be constructed before the
  // config is completed.
  config.port = printer.port();
  const std::string tmpl = CheckTemplate();
  const engine::PrintContext data = CafeCheck();
  for (auto _ : state) {
    if (!escpos::WriteRaw(::platform::Context::Background(), transport, Render(tmpl, data), config)) {
      state.SkipWithError("the printer did not take the job");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Sending waits on the socket, which CPU time leaves out, so the rate is taken from wall time. A
// job of 1 ms with 0.2 ms of CPU counts as 1000 per second, not 5000.
BENCHMARK(BM_SendToLoopbackPrinter)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
