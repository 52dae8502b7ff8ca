/*
 * Turns the text of a sink listing into AudioDevice values and, separately, builds the page script
 * that unmutes media and routes it. ListAudioDevices hands a fixed command to the injected runner,
 * SinkLines condenses the answer to one line per sink, and ParseAudioDevices makes devices of
 * those lines. In the page, scan passes media elements to handle, which takes an element once,
 * unmutes it and, with routing on, asks findOutput for a device. Outcomes travel back as JSON text
 * through velmiraAudioStatus. The C++ side keeps no state between calls.
 */
#include "velmira/audio/audio.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/errors/quote.h"
#include "platform/json/html_safe.h"
#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"

namespace velmira::audio {
namespace {

using platform::text::TrimSpace;

// An argument vector, not a shell line. ListAudioDevices joins it with blanks for the log and
// passes the vector itself to the runner.
const std::vector<std::string> kQuery = {"pactl", "list", "sinks"};

// The views point into text, so its buffer must outlive them. An empty text yields one empty line,
// and both callers pass over empty lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // With <= the loop runs once more when start equals the size: "a\n" gives "a", then "" at start
  // 2, and ends when start becomes 3.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// A JSON string doubles as a JavaScript literal, quotes included, so it can stand straight after
// "var x =". The replace handler swaps invalid UTF-8 for U+FFFD where the default one would throw.
// dump leaves "</script>" and U+2028 as they are, so HTMLSafe has to come after it.
std::string JSONString(std::string_view text) {
  return platform::json::HTMLSafe(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The page side, filled at three places. velmiraAudioStatus is the host
// function; under WebKit it is bridged to the script message handler.
constexpr std::string_view kProbeTemplate = R"JS((function () {
  if (window.__velmiraAudioProbe) return;
  window.__velmiraAudioProbe = true;
  var selectedId = @ID@;
  var selectedName = @NAME@;
  var routingActive = @ACTIVE@;
  var handled = new WeakSet();
  if (typeof window.velmiraAudioStatus !== "function" && window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.velmiraAudioStatus) {
    window.velmiraAudioStatus = function (text) { window.webkit.messageHandlers.velmiraAudioStatus.postMessage(text); };
  }
  function send(name, fields) {
    try {
      if (typeof window.velmiraAudioStatus !== "function") return;
      var event = { event: name };
      for (var key in fields) event[key] = fields[key];
      window.velmiraAudioStatus(JSON.stringify(event));
    } catch (e) {}
  }
  function label(d) { return d.label || d.deviceId; }
  async function findOutput() {
    if (!routingActive || !navigator.mediaDevices || !navigator.mediaDevices.enumerateDevices) return null;
    var all = await navigator.mediaDevices.enumerateDevices();
    var outputs = all.filter(function (d) { return d.kind === "audiooutput"; });
    send("devices", { count: outputs.length, labels: outputs.map(label) });
    var byId = outputs.find(function (d) { return d.deviceId === selectedId; });
    if (byId) return byId;
    if (selectedName) {
      var wanted = selectedName.toLowerCase();
      var exact = outputs.find(function (d) { return (d.label || "").toLowerCase() === wanted; });
      if (exact) return exact;
      var partial = outputs.find(function (d) {
        var l = (d.label || "").toLowerCase();
        return l.indexOf(wanted) >= 0 || wanted.indexOf(l) >= 0;
      });
      if (partial) return partial;
    }
    return null;
  }
  async function handle(el) {
    if (handled.has(el)) return;
    handled.add(el);
    el.muted = false;
    el.addEventListener("playing", function () { send("playing", { tag: el.tagName, muted: el.muted, volume: el.volume }); });
    el.addEventListener("error", function () { send("media-error", { tag: el.tagName }); });
    if (!routingActive) return;
    if (typeof el.setSinkId !== "function") { send("sink-unsupported", { tag: el.tagName }); return; }
    try {
      var output = await findOutput();
      if (!output) { send("sink-not-found", { tag: el.tagName, selectedName: selectedName }); return; }
      await el.setSinkId(output.deviceId);
      send("sink-applied", { tag: el.tagName, label: label(output) });
    } catch (e) {
      send("sink-failed", { tag: el.tagName, message: (e && e.message) || String(e) });
    }
  }
  function scan() {
    var list = document.querySelectorAll("audio, video");
    for (var i = 0; i < list.length; i++) handle(list[i]);
  }
  document.addEventListener("DOMContentLoaded", scan);
  window.addEventListener("load", scan);
  function observe() {
    if (!document.documentElement) return false;
    new MutationObserver(scan).observe(document.documentElement, { childList: true, subtree: true });
    return true;
  }
  if (!observe()) document.addEventListener("DOMContentLoaded", observe);
  setInterval(scan, 3000);
  send("probe-ready", { routingActive: routingActive, selectedName: selectedName });
})();
)JS";

}  // namespace

CommandRunner DefaultRunner() {
  // LC_ALL=C keeps the labels in English. SinkLines looks for "Sink #", "Name:" and "Description:"
  // and would miss translated ones.
  return [](const std::vector<std::string>& argv) {
    return host::RunCommand(argv, {"LC_ALL=C"}, std::chrono::seconds(5));
  };
}

// A "Sink #" header closes the sink before it and opens the next; the fields that follow belong to
// the open one. Text ahead of the first header is ignored.
std::string SinkLines(std::string_view pactl_output) {
  std::string out;
  std::string name, description;
  bool in_sink = false;
  // The description goes first and loses its bars because ParseAudioDevices splits at the first
  // bar. A bar in the name does no harm there. A sink with neither field gives no line.
  auto flush = [&] {
    if (in_sink && (!name.empty() || !description.empty())) {
      std::replace(description.begin(), description.end(), '|', ' ');
      out += description + "|" + name + "\n";
    }
    // Cleared even when nothing was written. The empty() tests in the loop rely on it, and an old
    // value would otherwise pass to the next sink.
    name.clear();
    description.clear();
  };
  for (std::string_view raw : Lines(pactl_output)) {
    std::string_view line = TrimSpace(raw);
    if (line.starts_with("Sink #")) {
      flush();
      in_sink = true;
    } else if (in_sink && line.starts_with("Name:") && name.empty()) {
      // The first non-empty value of a sink wins, so a later line that also starts with "Name:"
      // cannot replace it.
      name = TrimSpace(line.substr(5));
    } else if (in_sink && line.starts_with("Description:") && description.empty()) {
      description = TrimSpace(line.substr(12));
    }
  }
  // The last sink has no header behind it to close it.
  flush();
  return out;
}

// The order turns round here: a line holds name then id, while AudioDevice takes id then name.
// Both are copied, so the result does not depend on text staying alive.
std::vector<AudioDevice> ParseAudioDevices(std::string_view text) {
  std::vector<AudioDevice> out;
  for (std::string_view raw : Lines(text)) {
    std::string_view line = TrimSpace(raw);
    // The first bar splits, so "A|b|c" gives the name "A" and the id "b|c".
    size_t bar = line.find('|');
    if (line.empty() || bar == std::string_view::npos) continue;
    std::string_view name = TrimSpace(line.substr(0, bar));
    std::string_view id = TrimSpace(line.substr(bar + 1));
    std::string lower = platform::text::AsciiLower(name);
    // The part ahead of the bar decides alone, so "name | id" and "FriendlyName|InstanceId" are
    // both taken for headers.
    if (lower == "name" || lower == "friendlyname") continue;
    // One empty side is allowed: "Headset|" becomes a device without an id.
    if (name.empty() && id.empty()) continue;
    out.push_back({std::string(id), std::string(name), false});
  }
  return out;
}

// To the caller a failed query looks the same as a machine without sinks; the log tells them
// apart.
std::vector<AudioDevice> ListAudioDevices(const CommandRunner& run) {
  std::string command;
  for (const auto& a : kQuery) command += (command.empty() ? "" : " ") + a;
  logging::Debugf("ListAudioDevices input command={}", platform::Quote(command));
  auto output = run(kQuery);
  if (!output) {
    logging::Logf("audio device query failed: {}", output.error().Text());
    logging::Debugf("ListAudioDevices output error={} raw={}", output.error().Text(), platform::Quote(""));
    return {};
  }
  std::string lines = SinkLines(*output);
  auto devices = ParseAudioDevices(lines);
  logging::Debugf("ListAudioDevices output devices={} raw={}", devices.size(), platform::Quote(lines));
  return devices;
}

std::string BuildAudioProbeScript(std::string_view id, std::string_view name, bool active) {
  // One pass over the template, so a marker inside a filled value stays text.
  const std::pair<std::string_view, std::string> fills[] = {
      {"@ID@", JSONString(id)}, {"@NAME@", JSONString(name)}, {"@ACTIVE@", active ? "true" : "false"}};
  std::string script;
  std::string_view rest = kProbeTemplate;
  // Each turn shortens rest, either by the text and its marker or by the plain text taken below,
  // so the loop ends. Filled values go to script and never back into rest.
  while (!rest.empty()) {
    size_t at = rest.find('@');
    bool filled = false;
    if (at != std::string_view::npos) {
      for (const auto& [marker, value] : fills) {
        if (rest.substr(at).starts_with(marker)) {
          script.append(rest.substr(0, at)).append(value);
          rest.remove_prefix(at + marker.size());
          filled = true;
          break;
        }
      }
    }
    if (filled) continue;
    // An "@" that starts no marker is copied as text along with what precedes it. Without the + 1
    // the search would find the same "@" again and never finish.
    size_t take = at == std::string_view::npos ? rest.size() : at + 1;
    script.append(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  return script;
}

}  // namespace velmira::audio
