// The probe script in a real engine: headless Chromium loads a page with the
// script and a muted audio element, and the page's host function collects the
// events the script sends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "platform/testing/temp_dir.h"
#include "velmira/audio/audio.h"
#include "velmira/host/host.h"

namespace velmira::audio {
namespace {

// Undoes the escaping that the DOM dump applies to the text of the pre element, so that it parses
// as JSON again.
std::string Unescape(std::string text) {
  // The ampersand comes last: decoded first, "&amp;lt;" would become "&lt;" and then "<", although
  // the page's text was "&lt;".
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::string(from).size(), to);
  }
  return text;
}

// The page's report: {"events": [event objects], "muted": bool, "late_muted": bool}.
nlohmann::ordered_json RunInChromium(const std::string& script, const std::string& prelude = "") {
  platform::testing::TempDir dir;
  // The order of the scripts matters: the host function first, then the prelude's replacements,
  // then the probe, which sends its first event while it loads. The script stands between script
  // tags as it is, so it must not hold a closing tag. The late video arrives at 200 ms and the
  // report is taken at 1000 ms, before the probe's 3000 ms rescan, so that timer cannot be what
  // finds it.
  std::string page = dir.Write("page.html", R"(<!doctype html><html><head><script>
window.events = [];
window.velmiraAudioStatus = function (text) { window.events.push(JSON.parse(text)); };
)" + prelude + R"(</script><script>)" + script + R"(</script></head><body><audio id="a" muted></audio><pre id="out"></pre>
<script>setTimeout(function () {
  var late = document.createElement("video");
  late.id = "late";
  late.muted = true;
  document.body.appendChild(late);
}, 200);
setTimeout(function () {
  document.getElementById("out").textContent = JSON.stringify({ events: window.events,
    muted: document.getElementById("a").muted, late_muted: document.getElementById("late").muted,
    sink: document.getElementById("a").chosenSink || "" });
}, 1000);</script></body></html>)");
  // The 5000 ms of virtual time reach past the report at 1000 ms, so the pre element is filled
  // when the DOM is dumped. The 60 s limit the process itself.
  auto out = host::RunCommand({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--user-data-dir=" + dir.Join("profile"), "--virtual-time-budget=5000", "--dump-dom",
                               "file://" + page},
                              {}, std::chrono::seconds(60));
  // A failure comes back as an object with an "error" key, which the tests look for before they
  // read other fields.
  if (!out) return {{"error", out.error().Text()}};
  std::smatch m;
  // The dump writes "<" inside text as "&lt;", so [^<]* reaches the end of the report. Without a
  // match the whole dump becomes the error text.
  if (!std::regex_search(*out, m, std::regex(R"(<pre id="out">([^<]*)</pre>)"))) return {{"error", *out}};
  return nlohmann::ordered_json::parse(Unescape(m[1].str()));
}

std::vector<std::string> Names(const nlohmann::ordered_json& report) {
  std::vector<std::string> out;
  for (const auto& e : report["events"]) out.push_back(e["event"].get<std::string>());
  return out;
}

// Where chromium cannot be run the tests are skipped instead of failing; a skip in SetUp keeps the
// test body from running.
class VelmiraProbeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host::RunCommand({"chromium", "--version"}, {}, std::chrono::seconds(20))) {
      GTEST_SKIP() << "chromium is missing: run scripts/setup";
    }
  }
};

// With routing off, handle returns after unmuting and adding its listeners. It reaches neither
// findOutput nor setSinkId, so no "devices" or "sink" event may appear.
TEST_F(VelmiraProbeBrowser, RoutingOffUnmutesAndNeverTouchesTheOutput) {
  nlohmann::ordered_json report = RunInChromium(BuildAudioProbeScript("", "", false));
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_FALSE(report["muted"].get<bool>()) << report.dump();
  EXPECT_FALSE(report["late_muted"].get<bool>()) << "an element added later is handled too: " << report.dump();
  auto names = Names(report);
  ASSERT_EQ(std::count(names.begin(), names.end(), "probe-ready"), 1) << report.dump();
  for (const auto& e : report["events"]) {
    // Compares the dumped text, so the order of the keys counts. The ordered_json type keeps them
    // as the page wrote them.
    if (e["event"] == "probe-ready") EXPECT_EQ(e.dump(), R"({"event":"probe-ready","routingActive":false,"selectedName":""})");
    EXPECT_FALSE(e["event"].get<std::string>().starts_with("sink")) << e.dump();
    EXPECT_NE(e["event"], "devices");
  }
}

// The engine's outputs and setSinkId replaced, so the choice itself is seen.
constexpr const char* kFakeOutputs = R"JS(
navigator.mediaDevices.enumerateDevices = function () {
  return Promise.resolve([
    { kind: "audioinput", label: "Microphone", deviceId: "m1" },
    { kind: "audiooutput", label: "HDMI", deviceId: "d2" },
    { kind: "audiooutput", label: "Speakers (High Definition Audio)", deviceId: "d1" }]);
};
HTMLMediaElement.prototype.setSinkId = function (id) {
  if (id === "broken") return Promise.reject(new Error("NotAllowedError"));
  this.chosenSink = id;
  return Promise.resolve();
};
)JS";

// Each case loads a new page, so no element handled or sink chosen earlier carries over.
TEST_F(VelmiraProbeBrowser, RoutingOnPicksByIdThenNameThenPartOfTheName) {
  struct Case {
    const char* name;
    std::string id, chosen;
    std::string want_sink;  // empty: none applied
    std::string want_event;
  };
  // The id "d2" wins although "Speakers" is part of the label of d1. The id "gone" matches no
  // output, so the name decides: "hdmi" equals "HDMI" in lower case, and "speakers" is found only
  // within a longer label.
  const Case cases[] = {
      {"exact id", "d2", "Speakers", "d2", "sink-applied"},
      {"exact label, any case", "gone", "hdmi", "d2", "sink-applied"},
      {"part of the label", "gone", "speakers", "d1", "sink-applied"},
      {"nothing like it", "gone", "Headphones", "", "sink-not-found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json report = RunInChromium(BuildAudioProbeScript(c.id, c.chosen, true), kFakeOutputs);
    ASSERT_FALSE(report.contains("error")) << report.dump();
    // This is what setSinkId stored on the audio element, or "" when it was not called there.
    EXPECT_EQ(report["sink"], c.want_sink) << report.dump();
    bool seen = false;
    for (const auto& e : report["events"]) {
      // The count is 2 because the microphone is an input and is filtered out.
      if (e["event"] == "devices") EXPECT_EQ(e.dump(), R"X({"event":"devices","count":2,"labels":["HDMI","Speakers (High Definition Audio)"]})X");
      // The late video sends such events too, so the tag singles out the audio element. The tag is
      // read only after the event name matched: other events lack it, and a const JSON object must
      // not be indexed by an absent key.
      if (e["event"] == c.want_event && e["tag"] == "AUDIO") seen = true;
    }
    EXPECT_TRUE(seen) << report.dump();
  }
}

}  // namespace
}  // namespace velmira::audio
