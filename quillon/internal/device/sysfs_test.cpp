/*
 * Checks the sysfs walk against trees that FakeSysfs lays out in temporary directories. The table
 * test runs ListLinePrinters and then DevicesOf on each tree and compares references and nodes in
 * order. The other tests look at the fields and labels of single printers and at a cancelled
 * context. The expected references are written out as literals, so a change to what is hashed, or
 * to how much of the hash is kept, fails here.
 */
#include "quillon/internal/device/sysfs.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/usb_path.h"

namespace quillon::device {
namespace {

using ::platform::Context;
using testing::FakeSysfs;

TEST(SysfsTest, TheWalkListsEachPrinterInterfaceWithItsReferenceAndNode) {
  struct Case {
    std::string name;
    std::function<void(const FakeSysfs&)> lay;
    std::vector<std::string> want_refs;
    std::vector<int> want_nodes;
  };
  const std::vector<Case> cases = {
      {"no usbmisc class at all", [](const FakeSysfs&) {}, {}, {}},
      {"only a non-printer in the class", [](const FakeSysfs& s) { s.AddOther("hiddev0"); }, {}, {}},
      {"two printers, listed by number",
       [](const FakeSysfs& s) {
         // Added in reverse order and with upper-case ids, so the case passes only if the walk
         // sorts by number and the reference is in lower case.
         s.AddPrinter(1, "1-2", "0FE6", "811E", "SN-0002");
         s.AddPrinter(0, "1-1", "0fe6", "811e", "SN-0001");
         s.AddOther("hiddev0");
       },
       {"usb:0fe6:811e:116505b085d0f8d0", "usb:0fe6:811e:9a6893b6f81989ce"},
       {0, 1}},
      {"a printer without serial is told by its port",
       [](const FakeSysfs& s) { s.AddPrinter(3, "1-1.4", "0fe6", "811e", std::nullopt); },
       {"usb:0fe6:811e:378b5b8d2956a308"},
       {3}},
      {"a blank serial counts as none",
       [](const FakeSysfs& s) { s.AddPrinter(3, "1-1.4", "0fe6", "811e", "  "); },
       {"usb:0fe6:811e:378b5b8d2956a308"},
       {3}},
      {"an interface without ids is left out",
       [](const FakeSysfs& s) {
         // lp0 fails the id check and is dropped, but the walk goes on to lp1.
         s.AddPrinter(0, "1-1", "", "", "SN-0001");
         // The serial is that of lp0 in the two-printer case, so the reference ends in the same
         // sixteen digits: only the instance is hashed, and the ids stand in front in clear.
         s.AddPrinter(1, "1-2", "04b8", "0202", "SN-0001");
       },
       {"usb:04b8:0202:116505b085d0f8d0"},
       {1}},
  };
  for (const auto& c : cases) {
    ::platform::testing::TempDir dir;
    // A new tree for each case, so no printer is left over from the one before.
    FakeSysfs sysfs(dir.path());
    c.lay(sysfs);
    auto printers = ListLinePrinters(Context::Background(), sysfs.Roots());
    ASSERT_TRUE(printers) << c.name << ": " << printers.error().Text();
    auto devices = DevicesOf(*printers);
    std::vector<std::string> refs;
    std::vector<std::string> nodes, want_nodes;
    for (const auto& d : devices) {
      refs.push_back(d.binding_ref);
      nodes.push_back(d.raw_device_path);
      EXPECT_EQ(d.queue_state, "unconfigured");
    }
    // The node paths depend on the temporary directory, so the table holds only numbers and the
    // full paths are made here.
    for (int n : c.want_nodes) want_nodes.push_back(sysfs.Node(n));
    EXPECT_EQ(refs, c.want_refs) << c.name;
    EXPECT_EQ(nodes, want_nodes) << c.name;
  }
}

TEST(SysfsTest, APrinterCarriesItsSerialPortAndTheLabelOfItsIds) {
  ::platform::testing::TempDir dir;
  FakeSysfs sysfs(dir.path());
  sysfs.AddPrinter(0, "1-1", "0FE6", "811E", "SN-0001");
  sysfs.AddPrinter(1, "1-2", "0fe6", "811e", "SN-0002");
  auto printers = ListLinePrinters(Context::Background(), sysfs.Roots());
  ASSERT_TRUE(printers);
  // Has to be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(printers->size(), 2u);
  EXPECT_EQ((*printers)[0].serial, "SN-0001");
  EXPECT_EQ((*printers)[0].usb_device, "1-1");
  EXPECT_EQ((*printers)[0].vendor_id, "0fe6");
  auto devices = DevicesOf(*printers);
  EXPECT_EQ(devices[0].display_vendor, "USB");
  // The ids change case twice: "0FE6" in the tree is "0fe6" in vendor_id and "0FE6" again in the
  // label.
  EXPECT_EQ(devices[0].display_model, "VID_0FE6 PID_811E");
  EXPECT_EQ(devices[0].display_label, "USB VID_0FE6 PID_811E (USB)");
  // Two of one model: two references, one derived queue name.
  store::DiscoveredDevice first{.binding_ref = devices[0].binding_ref};
  store::DiscoveredDevice second{.binding_ref = devices[1].binding_ref};
  EXPECT_NE(first.binding_ref, second.binding_ref);
  // No name is asked for and the device has none, so the name is built from the reference's ids.
  // The hash, the only part that differs between the two, is not used.
  EXPECT_EQ(QueueNameForDevice("", first), "USB_0FE6-811E");
  EXPECT_EQ(QueueNameForDevice("", second), "USB_0FE6-811E");
}

TEST(SysfsTest, AnEndedContextStopsTheWalk) {
  ::platform::testing::TempDir dir;
  FakeSysfs sysfs(dir.path());
  // The printer is needed: the context is checked inside the loop over entries, so an empty tree
  // would succeed despite the cancel.
  sysfs.AddPrinter(0, "1-1", "0fe6", "811e", "SN-0001");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto printers = ListLinePrinters(ctx, sysfs.Roots());
  ASSERT_FALSE(printers);
  EXPECT_TRUE(printers.error().Is(::platform::kCanceled));
}

}  // namespace
}  // namespace quillon::device
