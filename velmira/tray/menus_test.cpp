/*
 * Checks the option lists behind the tray's monitor and audio menus as plain values, without a
 * running tray. The monitor cases feed two fixed screens, or variants of them, to the title
 * formatter and to the option builder, then compare titles, the checked line and the active name.
 * The audio case condenses the built options into strings, so one comparison covers order, title
 * and check mark.
 */
#include "velmira/tray/menus.h"

#include <gtest/gtest.h>

namespace velmira::tray {
namespace {

using monitor::MonitorConfig;

const MonitorConfig kLeft{.name = "HDMI-1", .is_primary = true, .width = 1920, .height = 1080};
const MonitorConfig kRight{.name = "DP-1", .position_x = 1920, .width = 1280, .height = 1024};

// Takes the monitor by value, so marking it active leaves the shared constants untouched.
config::AppConfig WithMonitor(MonitorConfig m) {
  m.active = true;
  return config::AppConfig{.monitors = {m}};
}

TEST(TrayMonitorMenu, Titles) {
  EXPECT_EQ(FormatMonitorMenuTitle(kLeft, false), "HDMI-1 (1920x1080 @ 0,0) [primary]");
  EXPECT_EQ(FormatMonitorMenuTitle(kRight, true), "DP-1 (1280x1024 @ 1920,0) [disconnected]");
  // Left of and above the origin: negative coordinates keep their sign, and the primary tag comes
  // before the disconnected one.
  MonitorConfig above{.name = "eDP-1", .is_primary = true, .position_x = -1280, .position_y = -800, .width = 1280,
                      .height = 800};
  EXPECT_EQ(FormatMonitorMenuTitle(above, true), "eDP-1 (1280x800 @ -1280,-800) [primary] [disconnected]");
}

TEST(TrayMonitorMenu, WhichLineIsChecked) {
  MonitorConfig renamed = kRight;
  renamed.name = "old-name";  // found again by its bounds
  // Same bounds as DP-1 but another name and the primary flag, so placing it second shows that the
  // flag decides and not the list order.
  MonitorConfig second_primary = kRight;
  second_primary.name = "DP-2";
  second_primary.is_primary = true;
  MonitorConfig plain_left = kLeft;
  plain_left.is_primary = false;
  struct Case {
    std::string name;
    // Empty stands for no configuration at all, which the builder gets as a null pointer; an
    // AppConfig without monitors is a separate case with the same fallback.
    std::optional<config::AppConfig> config;
    std::vector<MonitorConfig> connected;
    std::string active;
    std::vector<bool> checked;
  } cases[] = {
      {"no configuration: the primary", std::nullopt, {kRight, kLeft}, "HDMI-1", {false, true}},
      {"no monitors configured: the first primary", config::AppConfig{}, {kRight, second_primary}, "DP-2",
       {false, true}},
      {"no configuration and no primary: the first", std::nullopt, {kRight, plain_left}, "DP-1", {true, false}},
      {"the configured one by name", WithMonitor(kRight), {kLeft, kRight}, "DP-1", {false, true}},
      {"the configured one by its bounds", WithMonitor(renamed), {kLeft, kRight}, "DP-1", {false, true}},
      {"nothing connected", std::nullopt, {}, "", {}},
  };
  for (const auto& c : cases) {
    MonitorMenuOptions built = BuildMonitorMenuOptions(c.config ? &*c.config : nullptr, c.connected);
    EXPECT_EQ(built.active_name, c.active) << c.name;
    // Comparing the whole vector also proves the number of lines and that no second one is
    // checked.
    std::vector<bool> checked;
    for (const auto& o : built.options) {
      checked.push_back(o.checked);
      EXPECT_TRUE(o.enabled) << c.name;
    }
    EXPECT_EQ(checked, c.checked) << c.name;
  }
}

TEST(TrayMonitorMenu, AConfiguredMonitorThatIsNotConnectedComesLastAndDisabled) {
  // Differs from both screens in name and in bounds, so neither lookup finds it; HDMI-1 being
  // primary must not make it the active one instead.
  MonitorConfig gone{.name = "DP-7", .position_x = 4000, .width = 800, .height = 600};
  config::AppConfig config = WithMonitor(gone);
  MonitorMenuOptions built = BuildMonitorMenuOptions(&config, std::vector{kLeft, kRight});
  EXPECT_EQ(built.active_name, "");
  ASSERT_EQ(built.options.size(), 3u);
  EXPECT_FALSE(built.options[0].checked);
  EXPECT_FALSE(built.options[1].checked);
  EXPECT_EQ(built.options[2].title, "DP-7 (800x600 @ 4000,0) [disconnected]");
  EXPECT_TRUE(built.options[2].checked);
  EXPECT_FALSE(built.options[2].enabled);
  EXPECT_EQ(built.options[2].monitor.name, "DP-7");
}

TEST(TrayAudioMenu, SystemDefaultThenTheDevicesByNameOrId) {
  // The second device has no name, so its id has to serve as the title.
  std::vector<audio::AudioDevice> devices{{.id = "alsa_output.hdmi", .name = "HDMI Audio"},
                                          {.id = "alsa_output.usb", .name = ""},
                                          {.id = "other", .name = "Speakers"}};
  auto titles = [](const std::vector<AudioMenuOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.title + (o.checked ? " *" : ""));
    return out;
  };
  EXPECT_EQ(titles(BuildAudioMenuOptions({}, devices)),
            (std::vector<std::string>{"System default *", "HDMI Audio", "alsa_output.usb", "Speakers"}));
  // An active selection matches by id or by name, so more than one line can be checked.
  EXPECT_EQ(titles(BuildAudioMenuOptions({.id = "alsa_output.hdmi", .name = "Speakers", .active = true}, devices)),
            (std::vector<std::string>{"System default", "HDMI Audio *", "alsa_output.usb", "Speakers *"}));
  // An inactive selection that names a device still checks only the default.
  EXPECT_EQ(titles(BuildAudioMenuOptions({.id = "other", .name = "Speakers", .active = false}, devices)),
            (std::vector<std::string>{"System default *", "HDMI Audio", "alsa_output.usb", "Speakers"}));
  auto options = BuildAudioMenuOptions({}, devices);
  EXPECT_EQ(options[0].device, audio::AudioDevice{}) << "System default carries an empty device";
  // Index 2 is the second device, since the default line takes index 0.
  EXPECT_EQ(options[2].device.id, "alsa_output.usb");
}

}  // namespace
}  // namespace velmira::tray
