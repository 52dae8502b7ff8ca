// velmira-ui: velmira's start-up windows in a process of their own.
//   velmira-ui status <file>   the progress window, following the status file
//   velmira-ui url             the URL dialog: the current URL on standard input,
//                              the answer on standard output (no line break)
//   velmira-ui message <title> <seconds>
//                              a message box with the text from standard input
//                              that closes by itself after the seconds; "ok"
//                              or "timeout" on standard output
// Exit code 2 for a wrong command line or no display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "velmira/cmd/velmira_ui/windows.h"
#include "velmira/gtkinit/gtkinit.h"
#include "velmira/startupui/protocol.h"

namespace {

// Standard input, at most 1 MiB of it.
std::string ReadInput() {
  std::string text;
  char buf[4096];
  size_t n = 0;
  while (text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
  return text;
}

std::string Env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string Trimmed(std::string text) {
  const char* blanks = " \t\r\n\v\f";
  text.erase(0, text.find_first_not_of(blanks));
  text.erase(text.find_last_not_of(blanks) + 1);
  return text;
}

// A whole number of seconds from 1 to 3600, else 0.
long Seconds(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 3600) return 0;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmira::cmd::velmira_ui;
  std::string mode = argc > 1 ? argv[1] : "";
  bool known = (mode == "status" && argc == 3) || (mode == "url" && argc == 2) || (mode == "message" && argc == 4 && Seconds(argv[3]) > 0);
  if (!known) {
    std::cerr << "usage: velmira-ui status <file> | url | message <title> <seconds>\n";
    return 2;
  }
  // Read before the display is opened: velmira writes the input and closes it.
  std::string input = mode == "status" ? "" : ReadInput();
  if (auto st = velmira::gtkinit::InitGtkOnX11(); !st) {
    std::cerr << st.error().Text() << "\n";
    return 2;
  }
  if (mode == "status") {
    RunStatusWindow(argv[2]);
  } else if (mode == "url") {
    std::string current = Trimmed(input);
    std::string answer = RunURLDialog(current, Env(velmira::startupui::kFirstRunEnv) == "1",
                                      Env(velmira::startupui::kRuntimeVersionEnv));
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
  } else {
    bool answered = RunMessageBox(argv[2], input, std::chrono::seconds(Seconds(argv[3])));
    std::string_view said = answered ? velmira::startupui::kMessageAnswered : velmira::startupui::kMessageTimedOut;
    std::fwrite(said.data(), 1, said.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
