/*
 * Pins the texts derived from USB interface paths by comparing results with fixed literals. The
 * tests cover references, display parts, derived queue names and the two ways of cleaning a name.
 * They call pure functions and share no state, so they can run in whatever order.
 */
#include "quillon/internal/device/usb_path.h"

#include <gtest/gtest.h>

namespace quillon::device {
namespace {

TEST(UsbPathTest, TheReferenceHangsOnVendorProductAndInstanceOnly) {
  struct Case {
    std::string path;
    std::string want;
  };
  // The first two rows expect the same digest for SN-0001 and sn-0001, so the instance part must
  // be lower-cased before it is hashed. The extra MI_00 of the second row must not reach the
  // reference.
  const Case cases[] = {
      {R"(\\?\usb#vid_0fe6&pid_811e#SN-0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})", "usb:0fe6:811e:116505b085d0f8d0"},
      // Case does not matter, nor the prefix or the class part.
      {R"(X#VID_0FE6&PID_811E&MI_00#sn-0001#other)", "usb:0fe6:811e:116505b085d0f8d0"},
      {R"(\\?\usb#vid_0fe6&pid_811e#SN-0002#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})", "usb:0fe6:811e:9a6893b6f81989ce"},
      {USBInterfacePath("0FE6", "811E", "1-1.4"), "usb:0fe6:811e:378b5b8d2956a308"},
      {R"(\\?\usb#vid_0fe6#SN-0001#x)", ""},          // no product id
      {R"(\\?\usb#vid_0fg6&pid_811e#SN-0001#x)", ""},  // not hexadecimal
      {R"(\\?\usb#vid_0fe6&pid_811e)", ""},           // no instance part
  };
  for (const auto& c : cases) EXPECT_EQ(BindingRefForUSBPath(c.path), c.want) << c.path;
}

TEST(UsbPathTest, DisplayPartsNameTheIdsOrAPlainPrinter) {
  EXPECT_EQ(DisplayParts(USBInterfacePath("0fe6", "811e", "x")), std::make_pair(std::string("USB"), std::string("VID_0FE6 PID_811E")));
  EXPECT_EQ(DisplayParts("usb-without-ids"), std::make_pair(std::string("USB"), std::string("Printer")));
}

TEST(UsbPathTest, QueueNamesComeFromTheRequestTheStoreOrTheModel) {
  struct Case {
    std::string asked;
    std::string stored;
    std::string ref;
    std::string want;
  };
  // A request of blanks counts as none, so the second row falls through to the stored name. "!!"
  // sanitizes to nothing, which leaves no vendor and gives the fixed fallback.
  const Case cases[] = {
      {"  Counter  ", "Stored", "usb:0fe6:811e:1", "Counter"},
      {" ", " Stored ", "usb:0fe6:811e:1", "Stored"},
      {"", "", "usb:0fe6:811e:116505b085d0f8d0", "USB_0FE6-811E"},
      {"", "", "USB:0f.e6:81/1e:1", "USB_0FE6-811E"},  // the parts are sanitized
      {"", "", "usb:!!:811e:1", "USB_VID-PID"},
      {"", "", "lpt:0fe6:811e", "USB_VID-PID"},
      {"", "", "usb:0fe6", "USB_VID-PID"},
  };
  for (const auto& c : cases) {
    store::DiscoveredDevice device{.binding_ref = c.ref, .queue_name = c.stored};
    EXPECT_EQ(QueueNameForDevice(c.asked, device), c.want) << c.ref;
  }
}

TEST(UsbPathTest, SanitizingKeepsSafeCharactersAndSystemNamesReplaceTheRefusedOnes) {
  EXPECT_EQ(SanitizeQueueName("  Bar  (main)   -_ä/x  "), "Bar (main) -_x");
  EXPECT_EQ(SanitizeQueueName("a\tb"), "ab");  // only the blank is kept
  EXPECT_EQ(SystemQueueName("Counter 2"), "Counter_2");
  EXPECT_EQ(SystemQueueName("a/b\\c?d'e\"f#g@h\ti"), "a_b_c_d_e_f_g_h_i");
  EXPECT_EQ(SystemQueueName("Касса"), "Касса");
  // 126 bytes plus the two of "ж" make 128, one over the limit of 127. A plain cut at 127 would
  // leave half a letter, so the whole letter goes.
  std::string long_name(126, 'x');
  EXPECT_EQ(SystemQueueName(long_name + "ж"), long_name);  // never cut inside a character
}

}  // namespace
}  // namespace quillon::device
