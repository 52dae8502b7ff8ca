/*
 * Writes stack traces for caught exceptions and for crashes. Caught exceptions go through the
 * logger with demangled names, and the program continues. Fatal signals and std::terminate write
 * straight to standard error, then signal each other thread in turn so that it prints its own
 * stack, and finally let the process die by default handling. InstallCrashTrace has to run first,
 * as it sets up all the handlers and loads the unwinder.
 */
#include "velmira/logging/panic.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmira/logging/log.h"

namespace velmira::logging {
namespace {

// Deeper stacks are cut to their 64 innermost frames.
constexpr int kMaxFrames = 64;

// "binary(_ZN3fooEv+0x12) [0x...]" -> "binary(foo()+0x12) [0x...]".
std::string Demangle(const char* symbol) {
  std::string line = symbol;
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  // Lines without a name, such as "binary(+0x12) [0x...]", stay as they are.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  // Names that do not demangle, plain C functions for example, keep their line unchanged. On
  // success the buffer comes from malloc, hence std::free.
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}

void WriteAll(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    // Gives up on failure: a dying process has nowhere else to report it.
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Decimal text of n into buf (no allocation: used in signal handlers).
const char* Decimal(long n, char (&buf)[24]) {
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  bool negative = n < 0;
  // Negating as unsigned also works for the smallest long, whose positive value a long cannot
  // hold.
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return p;
}

void WriteThisThread(const char* title) {
  char buf[24];
  WriteAll(title);
  WriteAll(Decimal(static_cast<long>(::syscall(SYS_gettid)), buf));
  WriteAll(":\n");
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

// Another thread asked this one for its stack while the process dies.
void OnDumpRequest(int) {
  // The thread may have been interrupted between a failed call and its look at errno.
  int saved = errno;
  WriteThisThread("\nthread ");
  errno = saved;
}

// A function because SIGRTMIN is not a compile-time constant in glibc. This signal's default
// action ends the process, so its handler must be installed before it is sent.
int DumpSignal() { return SIGRTMIN + 3; }

// Every other thread of the process, one after the other, writes its own
// stack. Only raw system calls: this runs in a signal handler.
void DumpOtherThreads() {
  int dir = static_cast<int>(::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return;
  long self = ::syscall(SYS_gettid);
  // Filled with directory records of varying length, each giving its own size in d_reclen; the
  // alignment suits their 64-bit fields.
  alignas(8) char entries[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(entries + at);
      at += d->d_reclen;
      long tid = 0;
      bool digits = d->d_name[0] != '\0';
      for (const char* c = d->d_name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') digits = false;
        tid = tid * 10 + (*c - '0');
      }
      // Skips "." and "..", whose tid is meaningless, and the calling thread, which has written
      // its stack already.
      if (!digits || tid == self) continue;
      // Fails for a thread that has ended since the listing, which then costs no pause. Ten live
      // threads take about a second.
      if (::syscall(SYS_tgkill, ::getpid(), tid, DumpSignal()) == 0) {
        timespec pause{0, 100 * 1000 * 1000};  // lets its lines out before the next thread's
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  ::close(dir);
}

// Async-signal-safe enough for a dying process: no allocation after the
// first backtrace call, which start-up made once.
void OnFatalSignal(int signal_number) {
  WriteAll("fatal signal: ");
  WriteAll(strsignal(signal_number));
  WriteAll("\n");
  WriteThisThread("thread ");
  DumpOtherThreads();
  // With default handling back, the repeated signal ends the process, and its parent sees the
  // original cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void OnTerminate() {
  // Stays as it is when std::terminate was called with no exception being handled.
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
  DumpOtherThreads();
  // Without this, abort would enter OnFatalSignal and write a second trace.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

std::string StackTrace() {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // The strings lie in the same block as the array, so a single free releases everything. If that
  // allocation failed, each frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    out += symbols ? Demangle(symbols.get()[i]) : "?";
    out += '\n';
  }
  return out;
}

void LogRecoveredPanic(std::string_view label, std::string_view what) {
  // The trace begins on its own line and goes out in the same call, so other threads' lines do not
  // split it. It shows the stack at the handler; the frames that threw are already unwound.
  Logf("panic recovered in {}: {}\n{}", label, what, StackTrace());
}

// True means body returned normally. Whatever it throws ends here as a log entry and false, so the
// caller can carry on.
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
  struct sigaction dump{};
  dump.sa_handler = OnDumpRequest;
  // Lets system calls that the request interrupts resume where the kernel allows it, instead of
  // failing with EINTR.
  dump.sa_flags = SA_RESTART;
  sigemptyset(&dump.sa_mask);
  ::sigaction(DumpSignal(), &dump, nullptr);
  std::set_terminate(OnTerminate);
}

}  // namespace velmira::logging
