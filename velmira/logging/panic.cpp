#include "velmira/logging/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmira/logging/log.h"

namespace velmira::logging {
namespace {

constexpr int kMaxFrames = 64;

// "binary(_ZN3fooEv+0x12) [0x...]" -> "binary(foo()+0x12) [0x...]".
std::string Demangle(const char* symbol) {
  std::string line = symbol;
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}

void WriteAll(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe enough for a dying process: no allocation after the
// first backtrace call, which start-up made once.
void OnFatalSignal(int signal_number) {
  WriteAll("fatal signal: ");
  WriteAll(strsignal(signal_number));
  WriteAll("\n");
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void OnTerminate() {
  std::string what = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = std::string("terminate called after an exception: ") + e.what();
    } catch (...) {
      what = "terminate called after an exception of unknown type";
    }
  }
  std::string text = what + "\n" + StackTrace();
  WriteAll(text.c_str());
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

std::string StackTrace() {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    out += symbols ? Demangle(symbols.get()[i]) : "?";
    out += '\n';
  }
  return out;
}

void LogRecoveredPanic(std::string_view label, std::string_view what) {
  Logf("panic recovered in {}: {}\n{}", label, what, StackTrace());
}

bool RecoverAndLogPanic(std::string_view label, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    LogRecoveredPanic(label, e.what());
  } catch (...) {
    LogRecoveredPanic(label, "exception of unknown type");
  }
  return false;
}

void InstallCrashTrace() {
  void* warm[1];
  (void)::backtrace(warm, 1);  // loads the unwinder now, not inside a signal handler
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, OnFatalSignal);
  std::set_terminate(OnTerminate);
}

}  // namespace velmira::logging
