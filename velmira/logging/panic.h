// The panic guard: a task's body runs inside it, and an exception that would
// end the process is stopped there and logged with the task's label and stack,
// so only that task ends. Also the crash trace: a fatal signal or a terminate
// writes the stacks of every thread (the failing one first) to standard error
// before the process dies, which the debug supervisor copies into the log.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace velmira::logging {

// Runs body; an escaping exception is logged by LogRecoveredPanic and
// swallowed. Returns whether body ended normally.
bool RecoverAndLogPanic(std::string_view label, const std::function<void()>& body);

// Logs "panic recovered in <label>: <what>\n<stack>".
void LogRecoveredPanic(std::string_view label, std::string_view what);

// The calling thread's stack, one frame a line, names demangled where known.
std::string StackTrace();

// Installs the crash trace for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and
// std::terminate; the other threads are asked for their stacks with
// SIGRTMIN+3. Call once, early in main, before other threads start.
void InstallCrashTrace();

}  // namespace velmira::logging
