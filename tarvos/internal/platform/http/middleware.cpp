/*
 * Builds the layers that wrap a request handler: request id, client address, audit line, exception
 * barrier and cross-origin headers. Each factory returns a function that takes the next handler
 * and gives back a new one, which passes request and writer on. Order matters. RequestID and
 * RealIP fill fields of the request that the logging layers read, so they belong outside them.
 * RecoverJSON belongs inside RequestAuditLog, which catches nothing and would lose its closing
 * line to an exception.
 */
#include "tarvos/internal/platform/http/middleware.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::platform::http {

namespace {

namespace logging = ::tarvos::platform::logging;

// Leaves the query out, because it can hold a session id that must be masked before it is logged.
std::string Action(const Request& request) { return request.method + " " + request.path; }

// Remembers the status the handler wrote; 200 until it writes one.
class StatusRecorder final : public ForwardingWriter {
 public:
  using ForwardingWriter::ForwardingWriter;
  void WriteHeader(int status) override {
    // Only the first status reaches the client; recording a later one would make the audit line
    // differ from the answer.
    if (!inner_.HeaderWritten()) status_ = status;
    inner_.WriteHeader(status);
  }
  int status() const { return status_; }

 private:
  int status_ = 200;
};

const std::string& ProcessPrefix() {
  // Built once, on first use, and that is thread-safe for a local static. All ids made by one
  // process share the prefix, which tells them apart from those of another run.
  static const std::string prefix = [] {
    constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    // Both bounds are inclusive, hence the minus one: indexes 0 to 61 for 62 characters.
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 10; ++i) out.push_back(kAlphabet[pick(device)]);
    return out;
  }();
  return prefix;
}

bool IsIP(const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, text.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

// "1.2.3.4:5" → 1.2.3.4, "[::1]:5" → ::1; text without a port stays.
std::string HostOf(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    // For "[::1]:5" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket all that follows the opening one is kept.
    return std::string(addr.substr(1, close == std::string_view::npos ? addr.size() - 1 : close - 1));
  }
  size_t colon = addr.rfind(':');
  // A colon marks a port only when it is the only one. In a bare "::1" the first and last colon
  // differ, so the address stays whole.
  if (colon != std::string_view::npos && addr.find(':') == colon) return std::string(addr.substr(0, colon));
  return std::string(addr);
}

// The frames of the catching thread: the throw site is gone by then, but the
// chain of handlers that ran it is still there.
std::string StackText() {
  std::array<void*, 64> frames{};
  int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  // The names come in one allocated block, so freeing the outer pointer releases them all. It is
  // null when that allocation fails.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.data(), n), &std::free);
  if (!symbols) return {};
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = symbols.get()[i];
    // A line looks like "module(name+0x1f) [address]". The plus is searched for after the bracket
    // because the module's path may contain one too.
    size_t open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
    // A frame without a name, "(+0x1f)", has nothing to demangle and is kept as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
      // Names that are not C++ symbols, such as "main", fail to demangle and stay as they were.
      if (status == 0 && demangled) line = line.substr(0, open + 1) + demangled.get() + line.substr(plus);
    }
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace

Middleware RequestID() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& request, ResponseWriter& w) {
      // Shared by all handlers wrapped this way and by all threads, so no number is given out
      // twice in a process.
      static std::atomic<uint64_t> counter{0};
      std::string incoming = request.Header(kHeaderRequestID);
      // An id sent with the request is kept, so one id can follow a call across services.
      // Otherwise the 42nd id made here ends in "-000042"; past 999999 the number just grows
      // wider.
      request.request_id =
          !incoming.empty() ? incoming : fmt::format(FMT_COMPILE("{}-{:06d}"), ProcessPrefix(), counter.fetch_add(1) + 1);
      next(request, w);
    };
  };
}

Middleware RealIP() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& request, ResponseWriter& w) {
      std::string ip = request.Header("True-Client-IP");
      if (ip.empty()) ip = request.Header("X-Real-IP");
      if (ip.empty()) {
        ip = request.Header("X-Forwarded-For");
        ip = ip.substr(0, ip.find(','));
      }
      // The headers are tried in order and the first non-empty one decides. If its text is not an
      // address, the connection's own address is used.
      if (!ip.empty() && IsIP(ip)) {
        request.remote_addr = ip;
        request.real_ip = ip;
      } else {
        request.real_ip = HostOf(request.remote_addr);
      }
      next(request, w);
    };
  };
}

std::string RequestErrorCode(int status, std::string_view header_code) {
  // A code set by the handler wins, so log and client agree. Without one, 404 gives "HTTP_404" and
  // 200 to 399 give an empty code.
  if (!header_code.empty()) return std::string(header_code);
  if (status >= 200 && status <= 399) return {};
  return fmt::format("HTTP_{}", status);
}

// Copies the query piece by piece and changes only the session id:
// "a=1&session_id=0190f2c1-session" becomes "a=1&session_id=0190f2c1...". Order, separators and
// empty pieces are kept.
std::string MaskSessionInQuery(std::string_view raw_query) {
  std::string out;
  while (true) {
    size_t amp = raw_query.find('&');
    std::string_view piece = raw_query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "session_id") {
      out += "session_id=";
      out += logging::MaskID(piece.substr(eq + 1));
    } else {
      out += piece;
    }
    // Has to return before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
    // and repeat the last piece forever.
    if (amp == std::string_view::npos) return out;
    out.push_back('&');
    raw_query.remove_prefix(amp + 1);
  }
}

Middleware RequestAuditLog() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& request, ResponseWriter& w) {
      // Held for the whole request, so both lines reach the same logger even if the default is
      // replaced meanwhile.
      auto logger = logging::Default();
      if (logger->Enabled(logging::Level::kDebug)) {
        logger->Debug("http request started", {{"request_id", request.request_id},
                                               {"operation", "http.request"},
                                               {"action", Action(request)},
                                               {"node_device_id", logging::MaskID(RequestNodeDeviceID(request))},
                                               {"client_device_id", logging::MaskID(RequestClientDeviceID(request))}});
      }
      auto start = std::chrono::steady_clock::now();
      StatusRecorder recorder(w);
      next(request, recorder);
      // Taken before End, so the time spent finishing the answer is not counted.
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

      int status = recorder.status();
      // The client has its answer before the line is made.
      recorder.End();
      logging::Level level = status >= 500 ? logging::Level::kError : status >= 400 ? logging::Level::kWarn : logging::Level::kInfo;
      // A filtered line costs no fields.
      if (!logger->Enabled(level)) return;
      // The canceled status, 499, is tested before the 4xx range, which would otherwise report it
      // as "rejected".
      std::string_view result = status >= 200 && status <= 299 ? "success"
                                : status == kStatusCanceled      ? "canceled"
                                : status >= 400 && status <= 499 ? "rejected"
                                                                 : "failed";
      // Built in place: a braced list would copy every key and value once more.
      std::vector<logging::Attr> attrs;
      // Room for the fourteen fixed fields and the optional raw_query, so the vector never grows.
      attrs.reserve(15);
      attrs.emplace_back("request_id", request.request_id);
      attrs.emplace_back("operation", "http.request");
      attrs.emplace_back("action", Action(request));
      attrs.emplace_back("result", result);
      // Reads back the header that WriteEnvelope set, which gives the line the same code as the
      // client's answer.
      attrs.emplace_back("error_code", RequestErrorCode(status, w.GetHeader(kHeaderErrorCode)));
      attrs.emplace_back("method", request.method);
      attrs.emplace_back("path", request.path);
      attrs.emplace_back("status", status);
      attrs.emplace_back("duration_ms", static_cast<int64_t>(elapsed.count()));
      attrs.emplace_back("remote_ip", request.remote_addr);
      attrs.emplace_back("node_device_id", logging::MaskID(RequestNodeDeviceID(request)));
      attrs.emplace_back("client_device_id", logging::MaskID(RequestClientDeviceID(request)));
      attrs.emplace_back("session_id", logging::MaskID(request.Header(kHeaderSessionID)));
      attrs.emplace_back("actor_employee_id", logging::MaskID(request.Header(kHeaderActorEmployeeID)));
      if (!request.raw_query.empty()) attrs.emplace_back("raw_query", MaskSessionInQuery(request.raw_query));
      logger->Write(level, "http request completed", std::move(attrs));
    };
  };
}

Middleware RecoverJSON() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& request, ResponseWriter& w) {
      std::string panic;
      try {
        next(request, w);
        return;
      } catch (abi::__forced_unwind&) {
        // It needs a handler of its own ahead of the catch-all, because glibc aborts the process
        // when this unwinding is swallowed.
        throw;  // thread cancellation must keep unwinding
      } catch (const std::exception& e) {
        // Copied, since the exception object is gone once the catch block ends.
        panic = e.what();
      } catch (...) {
        panic = "unknown exception";
      }
      // The exception's text and the stack stay in this line; the client gets only the general
      // server error. If no header was out yet, Error logs a line as well, so one exception can
      // leave two.
      logging::Default()->Error("panic http обработан безопасным ответом",
                                {{"request_id", request.request_id},
                                 {"operation", "http.recover"},
                                 {"action", Action(request)},
                                 {"result", "failed"},
                                 {"error_code", "INTERNAL_ERROR"},
                                 {"panic", panic},
                                 {"stack", StackText()},
                                 {"node_device_id", logging::MaskID(RequestNodeDeviceID(request))},
                                 {"client_device_id", logging::MaskID(RequestClientDeviceID(request))},
                                 {"session_id", logging::MaskID(request.Header(kHeaderSessionID))},
                                 {"actor_employee_id", logging::MaskID(request.Header(kHeaderActorEmployeeID))}});
      // Once the status is out the answer cannot change; the log line stays.
      if (!w.HeaderWritten()) Error(request, w, ::platform::Error("внутренняя ошибка сервера"));
    };
  };
}

bool IsDevelopmentOrigin(std::string_view origin, std::string_view host_alias) {
  constexpr std::array<std::string_view, 4> kPorts = {"3000", "3001", "3002", "5173"};
  for (std::string_view host : {std::string_view("localhost"), std::string_view("127.0.0.1"), host_alias}) {
    if (host.empty()) continue;
    for (std::string_view port : kPorts) {
      if (origin == fmt::format("http://{}:{}", host, port)) return true;
    }
  }
  return false;
}

Middleware LocalCORS(std::string host_alias) {
  return [host_alias = std::move(host_alias)](Handler next) -> Handler {
    // The alias is copied, not moved, because the same middleware may wrap several handlers.
    return [next = std::move(next), host_alias](Request& request, ResponseWriter& w) {
      std::string origin = request.Header("Origin");
      // Any other origin is not refused here. The request is handled as usual without these
      // headers, and a browser then withholds the answer from the page.
      if (!origin.empty() && IsDevelopmentOrigin(origin, host_alias)) {
        w.SetHeader("Access-Control-Allow-Origin", origin);
        // The allowed origin echoes the request's, so a cache must not reuse one origin's answer
        // for another.
        w.SetHeader("Vary", "Origin");
        w.SetHeader("Access-Control-Allow-Credentials", "false");
        w.SetHeader("Access-Control-Allow-Headers", kCORSAllowHeaders);
        w.SetHeader("Access-Control-Allow-Methods", kCORSAllowMethods);
      }
      // Every OPTIONS request ends here, whatever its origin, so the wrapped handlers never see
      // one. The headers above must already be set, as WriteHeader closes them.
      if (request.method == "OPTIONS") {
        w.WriteHeader(204);
        return;
      }
      next(request, w);
    };
  };
}

}  // namespace tarvos::platform::http
