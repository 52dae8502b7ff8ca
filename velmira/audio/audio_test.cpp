/*
 * Checks the audio functions on literal text, without a sound server. ListAudioDevices gets
 * lambdas as its runner: one records the arguments and returns the sample listing, the other
 * fails. The probe script is not run here; its filled literals are cut out by a regular expression
 * and parsed back as JSON.
 */
#include "velmira/audio/audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace velmira::audio {
namespace {

TEST(VelmiraAudioParse, LinesToDevices) {
  const std::string text =
      "FriendlyName|InstanceId\r\n"
      "name | id\n"
      "\n"
      "   \n"
      " Speakers (USB) | alsa_output.usb-1 \r\n"
      "no bar here\n"
      "|alsa_output.hdmi\n"
      "Headset|\n"
      " | \n"
      "A|b|c\n";
  // Four of the ten lines survive. " | " goes because both its parts are empty, while a line with
  // one empty part stays.
  EXPECT_EQ(ParseAudioDevices(text), (std::vector<AudioDevice>{{"alsa_output.usb-1", "Speakers (USB)"},
                                                               {"alsa_output.hdmi", ""},
                                                               {"", "Headset"},
                                                               {"b|c", "A"}}));
}

constexpr const char* kPactl = R"(Sink #0
	State: SUSPENDED
	Name: alsa_output.pci-0000_00_1f.3.analog-stereo
	Description: Built-in Audio | Analog Stereo
	Driver: module-alsa-card.c
	Properties:
		device.description = "Built-in Audio"
Sink #3
	State: RUNNING
	Name: bluez_output.00_11_22
	Description: Kitchen Speaker
)";

TEST(VelmiraAudioParse, PactlSinksThroughTheLines) {
  // The bar between two blanks turns into a third blank, hence the run of three. The
  // device.description property does not count as a Description: line.
  EXPECT_EQ(SinkLines(kPactl),
            "Built-in Audio   Analog Stereo|alsa_output.pci-0000_00_1f.3.analog-stereo\n"
            "Kitchen Speaker|bluez_output.00_11_22\n");
  std::vector<std::string> asked;
  auto devices = ListAudioDevices([&](const std::vector<std::string>& argv) {
    asked = argv;
    return platform::Result<std::string>(kPactl);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"pactl", "list", "sinks"}));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1], (AudioDevice{"bluez_output.00_11_22", "Kitchen Speaker", false}));
  EXPECT_TRUE(ListAudioDevices([](const std::vector<std::string>&) {
                return platform::Result<std::string>(platform::Fail("pactl: no such file or directory"));
              }).empty());
}

TEST(VelmiraAudioProbe, ChoicesAreEmbeddedAsJSONLiterals) {
  // The id holds the marker of the next field. If filled text were searched again, the name would
  // land inside the id.
  const std::string id = "a\"b\\c</script>@NAME@";
  const std::string name = "Speakers \u2028 \"x\"";
  std::string script = BuildAudioProbeScript(id, name, true);
  std::smatch m;
  // The dot does not cross a line end, so each capture is the literal of one line.
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(var selectedId = (.*);\n  var selectedName = (.*);\n  var routingActive = (true|false);)")));
  EXPECT_EQ(nlohmann::json::parse(m[1].str()).get<std::string>(), id);
  EXPECT_EQ(nlohmann::json::parse(m[2].str()).get<std::string>(), name);
  EXPECT_EQ(m[3].str(), "true");
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_NE(BuildAudioProbeScript("", "", false).find("var routingActive = false;"), std::string::npos);
}

}  // namespace
}  // namespace velmira::audio
