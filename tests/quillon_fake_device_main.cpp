// quillon's entry with an in-memory printer in place of the device layer, for
// the black-box tests: it lists one USB printer (TEST_DEVICE_BINDING) and
// appends the bytes of every raw write to the file TEST_DEVICE_PRINTS. Test
// code only.
#include <cstdlib>
#include <fstream>
#include <string>

#include "quillon/cmd/quillon/run.h"
#include "quillon/internal/service/fake_device_io.h"

int main() {
  const char* binding = std::getenv("TEST_DEVICE_BINDING");
  const char* prints = std::getenv("TEST_DEVICE_PRINTS");
  auto io = std::make_shared<quillon::service::testing::FakeDeviceIO>();
  io->SetDevices({{.binding_ref = binding ? binding : "usb:0416:5011:0000000000000001",
                  .display_vendor = "Winbond",
                  .display_model = "POS-80",
                  .display_label = "Counter",
                  .queue_state = "unconfigured",
                  .raw_device_path = "/dev/usb/lp-test"}});
  std::string out = prints ? prints : "";
  io->OnWrite([out](const quillon::service::testing::RawWrite& write) {
    if (!out.empty()) std::ofstream(out, std::ios::app | std::ios::binary) << write.bytes;
  });
  return quillon::cmd::quillon::Main([io](const quillon::cmd::quillon::Settings&) { return io; });
}
