/*
 * Turns queue, device and driver questions into runs of the print system's command-line tools and
 * reads the answers from their text output. The free functions parse listings and classify
 * failures without running anything. The class methods hand Run a fixed script plus its values as
 * environment variables, then give the output to one of those parsers. Run alone builds the
 * environment, applies the time limit and maps failed tools to service errors, which the methods
 * pass on. A queue's model is found by taking the make and model from Settings to ModelOf.
 */
#include "quillon/internal/device/print_system.h"

#include <cstdlib>

#include "platform/text/cut.h"
#include "platform/text/text.h"
#include "quillon/internal/service/device_io.h"

namespace quillon::device {

using ::platform::Error;
using ::platform::Fail;
using ::platform::text::AsciiLower;
using ::platform::text::PercentDecode;
using ::platform::text::TrimSpace;

namespace {

// Exit status of a shell whose command was not found.
constexpr int kCommandNotFound = 127;

// The search is case-sensitive, so callers lower the text first and write their phrases in lower
// case.
bool Contains(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The views point into text, which must outlive them. Blank lines are kept, but a final newline
// adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    // npos + 1 wraps to 0, so without this stop a last line lacking a newline would be pushed
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Text without a blank comes back whole; text that starts with a blank gives an empty word, so
// most callers trim first.
std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find_first_of(" \t")); }

// What the print system calls the make and model of a raw queue.
constexpr std::string_view kRawMakeAndModel = "Local Raw Printer";

bool IsUSB(const DeviceURI& device) { return AsciiLower(device.uri).rfind("usb://", 0) == 0; }

}  // namespace

// For "printer Kitchen disabled since ..." the name is "Kitchen" and the state text starts with
// "disabled", so the queue is paused. Idle and printing queues start with other words.
std::vector<SystemQueue> ParseQueueList(std::string_view lpstat_p) {
  std::vector<SystemQueue> out;
  for (auto line : Lines(lpstat_p)) {
    if (line.rfind("printer ", 0) != 0) continue;  // reason and alert lines are indented
    std::string_view rest = line.substr(8);
    std::string_view name = FirstWord(rest);
    if (name.empty()) continue;
    std::string_view state = TrimSpace(rest.substr(name.size()));
    // The name is already cut off here, so a queue that is itself called "disabled" does not count
    // as paused for its name.
    out.push_back({.name = std::string(name), .paused = state.rfind("disabled", 0) == 0});
  }
  return out;
}

// Splits at the first blank and does not check that the second part is a real URI: "direct hp"
// becomes a device with the URI "hp". USBPortFor skips such entries later.
std::vector<DeviceURI> ParseDeviceList(std::string_view lpinfo_v) {
  std::vector<DeviceURI> out;
  for (auto line : Lines(lpinfo_v)) {
    line = TrimSpace(line);
    std::string_view device_class = FirstWord(line);
    std::string_view uri = TrimSpace(line.substr(device_class.size()));
    if (device_class.empty() || uri.empty()) continue;
    out.push_back({.device_class = std::string(device_class), .uri = std::string(uri)});
  }
  return out;
}

// Reads one name=value pair per outer round, character by character. A name without "=" is stored
// with an empty value, and a repeated name keeps its last value. A quote that is never closed runs
// to the end of the text.
std::map<std::string, std::string> ParseOptions(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) i++;
    std::string name, value;
    bool in_value = false;
    char quote = 0;
    for (; i < text.size(); i++) {
      char c = text[i];
      // Blanks end a pair only outside quotes; the next outer round skips them.
      if (quote == 0 && (c == ' ' || c == '\n' || c == '\t')) break;
      // Tested before the quotes, so an escaped quote is stored and does not close the value. A
      // backslash as the very last character has nothing to escape and is kept as it is.
      if (c == '\\' && i + 1 < text.size()) {
        (in_value ? value : name).push_back(text[++i]);
      } else if (in_value && quote == 0 && (c == '\'' || c == '"')) {
        quote = c;
      } else if (in_value && c == quote) {
        // Closing a quote does not end the value: a'b c'd after the "=" reads as "ab cd". The
        // other kind of quote inside is plain text.
        quote = 0;
      } else if (!in_value && c == '=') {
        // Only the first "=" splits, so a device URI keeps the one in "?serial=X5E1234567".
        in_value = true;
      } else {
        (in_value ? value : name).push_back(c);
      }
    }
    // Blanks at the end of the text lead to a round with no name, which must not become an entry.
    if (!name.empty()) out[name] = value;
  }
  return out;
}

std::optional<QueueSettings> SettingsOf(const std::map<std::string, std::string>& options) {
  // A missing option reads as empty, so a queue that reports neither state nor acceptance counts
  // as enabled and accepting.
  auto get = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  QueueSettings settings{.uri = get("device-uri"),
                         .make_and_model = get("printer-make-and-model"),
                         // 5 is "stopped": a disabled queue.
                         .enabled = get("printer-state") != "5",
                         .accepting = get("printer-is-accepting-jobs") != "false"};
  if (settings.uri.empty()) return std::nullopt;
  return settings;
}

// The whole description must match, case included, and the first line that does wins. From
// "everywhere IPP Everywhere" the name "IPP Everywhere" gives "everywhere", while "IPP" alone
// gives nothing.
std::optional<std::string> ModelNamed(std::string_view lpinfo_m, std::string_view make_and_model) {
  make_and_model = TrimSpace(make_and_model);
  // Decided before the listing is read, which lets ModelOf call this with an empty listing.
  if (make_and_model.empty() || make_and_model == kRawMakeAndModel) return std::string(kRawModel);
  for (auto line : Lines(lpinfo_m)) {
    line = TrimSpace(line);
    std::string_view model = FirstWord(line);
    if (!model.empty() && TrimSpace(line.substr(model.size())) == make_and_model) return std::string(model);
  }
  return std::nullopt;
}

bool ListsModel(std::string_view lpinfo_m, std::string_view model) {
  for (auto line : Lines(lpinfo_m)) {
    if (FirstWord(TrimSpace(line)) == model) return true;
  }
  return false;
}

std::string SerialOfURI(std::string_view uri) {
  size_t query = uri.find('?');
  if (query == std::string_view::npos) return "";
  std::string_view params = uri.substr(query + 1);
  while (!params.empty()) {
    std::string_view param = params.substr(0, params.find('&'));
    if (param.rfind("serial=", 0) == 0) return PercentDecode(param.substr(7));
    // No "&" is left, so this was the last parameter; going on would remove more characters than
    // params holds.
    if (param.size() == params.size()) break;
    params.remove_prefix(param.size() + 1);
  }
  return "";
}

// One pass serves both answers: a matching serial returns at once, while the first USB device is
// remembered as the fallback. A caller that gives a serial can therefore get another printer's
// port when none matches.
std::string USBPortFor(const std::vector<DeviceURI>& devices, std::string_view serial) {
  const DeviceURI* first = nullptr;
  for (const auto& device : devices) {
    if (!IsUSB(device)) continue;
    if (!serial.empty() && SerialOfURI(device.uri) == serial) return device.uri;
    if (first == nullptr) first = &device;
  }
  return first ? first->uri : "";
}

// Other names pass through trimmed but unchecked; ModelExists can tell whether the print system
// lists them.
std::string ModelFor(std::string_view driver) {
  std::string_view name = TrimSpace(driver);
  if (name.empty() || AsciiLower(name) == AsciiLower(kDefaultDriver)) return std::string(kRawModel);
  return std::string(name);
}

Error MapToolError(std::string_view output, std::string_view failure) {
  // The failure text is searched too, since a tool that never started has no output.
  std::string text = AsciiLower(std::string(output) + " " + std::string(failure));
  // Only the detail is cut to 300; the phrases are sought in the full text. "lpadmin: Forbidden"
  // with "exit status 1" becomes "lpadmin: Forbidden (exit status 1)".
  std::string detail(TrimSpace(::platform::text::CutUTF8(TrimSpace(output), 300)));
  detail = detail.empty() ? std::string(failure) : detail + " (" + std::string(failure) + ")";
  // The order of these tests decides mixed messages: one that says both "forbidden" and "not
  // found" is reported as denied access.
  if (Contains(text, {"forbidden", "not authorized", "not allowed", "permission denied", "access denied",
                      "access is denied"})) {
    return Error::Of(service::kAccessDenied, detail);
  }
  if (Contains(text, {"paused"})) return Error::Of(service::kQueuePaused, detail);
  if (Contains(text, {"not found", "cannot find", "does not exist", "no such printer"})) {
    return Error::Of(service::kPrinterOffline, detail);
  }
  return Error::Of(service::kIOError, detail);
}

Result<std::string> PrintSystem::Run(const Context& ctx, std::string_view script, const std::vector<Param>& params) {
  // lpadmin and lpinfo live in /usr/sbin, which a user's PATH often lacks.
  const char* path = std::getenv("PATH");
  ::platform::process::Command command{
      .path = "/bin/sh",
      .args = {"-c", std::string(script)},
      .env = {"LC_ALL=C", std::string("PATH=") + (path && *path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"}};
  for (const auto& param : params) {
    // The environment cannot carry a zero byte: the value would be cut short.
    if (param.value.find('\0') != std::string_view::npos) {
      // Names the variable and leaves out its value; nothing has been started yet.
      return Fail(Error::Of(service::kIOError, std::string(param.name) + " holds a zero byte"));
    }
    command.env.push_back(std::string(param.name) + "=" + std::string(param.value));
  }
  // A tool that hangs (a scheduler that does not answer) is killed at its own
  // limit, or sooner when the request's limit passes.
  auto [tool_ctx, tool_done] = Context::WithTimeout(ctx, tool_limit_);
  auto ran = runner_->Run(tool_ctx, command);
  tool_done();
  if (!ran) return Fail(MapToolError("", "start: " + ran.error().Text()));
  // Must come before the general mapping: the shell's own message says "not found", which
  // MapToolError would report as an offline printer.
  if (ran->exit_code == kCommandNotFound) {
    return Fail(Error::Of(service::kIOError, "print system tools missing: " +
                                                 std::string(TrimSpace(::platform::text::CutUTF8(ran->text, 300)))));
  }
  if (ran->exit_code != 0) return Fail(MapToolError(ran->text, "exit status " + std::to_string(ran->exit_code)));
  return std::move(ran->text);
}

Result<std::vector<SystemQueue>> PrintSystem::Queues(const Context& ctx) {
  auto out = Run(ctx, "exec lpstat -p", {});
  if (!out) {
    // A print system without queues says so and fails.
    if (AsciiLower(out.error().Text()).find("no destinations added") != std::string::npos) {
      return std::vector<SystemQueue>{};
    }
    return Fail(out.error());
  }
  return ParseQueueList(*out);
}

// A failed listing is an error, while nullopt means the listing worked and holds no such queue.
// The first match wins.
Result<std::optional<SystemQueue>> PrintSystem::FindQueue(const Context& ctx, std::string_view name) {
  auto queues = Queues(ctx);
  if (!queues) return Fail(queues.error());
  for (auto& queue : *queues) {
    if (AsciiLower(queue.name) == AsciiLower(name)) return std::optional<SystemQueue>(std::move(queue));
  }
  return std::optional<SystemQueue>();
}

Result<std::vector<DeviceURI>> PrintSystem::Devices(const Context& ctx) {
  // USB backends only: the network ones search the network for many seconds.
  auto out = Run(ctx, "exec lpinfo --include-schemes usb -v", {});
  if (!out) return Fail(out.error());
  return ParseDeviceList(*out);
}

Result<QueueSettings> PrintSystem::Settings(const Context& ctx, std::string_view queue) {
  // The double quotes keep the expanded name one word, and the shell does not parse the value
  // again, so blanks or "$" in it stay plain text. exec puts the tool in the shell's own process.
  auto out = Run(ctx, R"(exec lpoptions -p "$ZR_QUEUE_NAME")", {{"ZR_QUEUE_NAME", queue}});
  if (!out) return Fail(out.error());
  auto settings = SettingsOf(ParseOptions(*out));
  // A run that succeeds but lists no device-uri counts as an unknown queue.
  if (!settings) return Fail(Error::Of(service::kPrinterOffline, "queue " + std::string(queue) + " not found"));
  return *settings;
}

Result<std::string> PrintSystem::ModelOf(const Context& ctx, std::string_view make_and_model) {
  // With an empty listing this can only answer "raw", which spares raw queues a run of lpinfo.
  if (auto raw = ModelNamed("", make_and_model)) return *raw;
  auto out = Run(ctx, "exec lpinfo -m", {});
  if (!out) return Fail(out.error());
  auto model = ModelNamed(*out, make_and_model);
  if (!model) return Fail(Error::Of(service::kPrinterOffline, "driver " + std::string(make_and_model) + " not found"));
  return *model;
}

Status PrintSystem::SetState(const Context& ctx, std::string_view queue, bool enabled, bool accepting) {
  // The first tool runs without exec because the shell must go on to the second. If it fails, "&&"
  // skips the accept or reject step and its status is returned; if the second fails, the first
  // change stays. Both share one time limit.
  auto out = Run(ctx,
                 R"(if [ "$ZR_ENABLED" = yes ]; then cupsenable "$ZR_QUEUE_NAME"; else cupsdisable "$ZR_QUEUE_NAME"; fi )"
                 R"(&& if [ "$ZR_ACCEPTING" = yes ]; then exec cupsaccept "$ZR_QUEUE_NAME"; )"
                 R"(else exec cupsreject "$ZR_QUEUE_NAME"; fi)",
                 {{"ZR_QUEUE_NAME", queue}, {"ZR_ENABLED", enabled ? "yes" : "no"},
                  {"ZR_ACCEPTING", accepting ? "yes" : "no"}});
  if (!out) return Fail(out.error());
  return {};
}

Result<bool> PrintSystem::ModelExists(const Context& ctx, std::string_view model) {
  // Answered without running a tool; for other models an error means the listing failed, not that
  // the model is absent.
  if (model == kRawModel) return true;
  auto out = Run(ctx, "exec lpinfo -m", {});
  if (!out) return Fail(out.error());
  return ListsModel(*out, model);
}

Status PrintSystem::AddQueue(const Context& ctx, std::string_view queue, std::string_view model, std::string_view uri) {
  // -E must stay after -p, where it enables the queue and lets it accept jobs; ahead of it,
  // lpadmin takes it as a request for encryption. On a queue that exists already, lpadmin -p
  // changes that queue.
  auto out = Run(ctx, R"(exec lpadmin -p "$ZR_QUEUE_NAME" -E -v "$ZR_PORT_NAME" -m "$ZR_DRIVER_NAME")",
                 {{"ZR_QUEUE_NAME", queue}, {"ZR_PORT_NAME", uri}, {"ZR_DRIVER_NAME", model}});
  if (!out) return Fail(out.error());
  return {};
}

Status PrintSystem::RemoveQueue(const Context& ctx, std::string_view queue) {
  auto out = Run(ctx, R"(exec lpadmin -x "$ZR_QUEUE_NAME")", {{"ZR_QUEUE_NAME", queue}});
  if (!out) return Fail(out.error());
  return {};
}

Status PrintSystem::SetModel(const Context& ctx, std::string_view queue, std::string_view model) {
  // Without -v the queue keeps its device URI.
  auto out = Run(ctx, R"(exec lpadmin -p "$ZR_QUEUE_NAME" -m "$ZR_DRIVER_NAME")",
                 {{"ZR_QUEUE_NAME", queue}, {"ZR_DRIVER_NAME", model}});
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace quillon::device
