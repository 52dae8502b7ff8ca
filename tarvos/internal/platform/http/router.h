// The router: method + pattern → handler, path parameters, sub-routers and a
// middleware chain that wraps every request reaching the router (unknown
// paths too). Built once at start-up, then read by any number of request
// threads; registering while serving is not supported.
//
// Patterns: "/orders/{id}/lines" — a segment is literal text, a parameter
// "{name}" (one non-empty segment) or, as the last segment, "*" (the rest of
// the path, possibly empty; PathParam("*")). Matching is per decoded segment,
// so "%2F" inside a segment never splits it. A trailing slash counts:
// "/orders/" does not match "/orders". When several patterns match, literal
// segments win over parameters and parameters over "*", left to right. The
// chosen pattern is the most specific one that has a handler for the method;
// when patterns match the path but none has the method the answer is 405
// (with "Allow"), when none matches it is 404. Both answers are envelopes
// with code "HTTP_404" / "HTTP_405", written after the whole chain.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"

namespace tarvos::platform::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;
using Middleware = std::function<Handler(Handler)>;

// Answers of the router when nothing routes: 404 "HTTP_404" "errors.not_found",
// 405 "HTTP_405" "errors.server" (the error code the request log shows too).
void NotFoundAnswer(Request& request, ResponseWriter& w);
void MethodNotAllowedAnswer(Request& request, ResponseWriter& w);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Appends a middleware; the first one added is the outermost.
  void Use(Middleware middleware);

  // method "*" serves every method. Registering the same method and pattern
  // again replaces the handler.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);
  void Get(std::string_view pattern, Handler h) { Handle("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Handle("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Handle("PUT", pattern, std::move(h)); }
  void Patch(std::string_view pattern, Handler h) { Handle("PATCH", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Handle("DELETE", pattern, std::move(h)); }
  void Options(std::string_view pattern, Handler h) { Handle("OPTIONS", pattern, std::move(h)); }

  // A sub-router for prefix ("/api/v1", parameters allowed), owned by this
  // router. It sees every method of "prefix", "prefix/" and "prefix/…" with
  // the prefix taken off ("/api/v1" and "/api/v1/" both reach its "/"); its
  // own middleware run after this router's. Request::path stays whole.
  Router& Route(std::string_view prefix);
  void Mount(std::string_view prefix, std::unique_ptr<Router> sub);

  // Replace the 404 / 405 answers (sub-routers without their own inherit them).
  void NotFound(Handler handler);
  void MethodNotAllowed(Handler handler);

  // Runs the middleware chain and the matched handler.
  void Serve(Request& request, ResponseWriter& w) const;
  // Serve as a Handler; the router must outlive it.
  Handler AsHandler() const;

 private:
  struct Segment {
    enum Kind { kLiteral, kParam, kWildcard } kind;
    std::string text;  // the literal, or the parameter's name
  };
  struct Entry {
    std::string method;  // "" for a sub-router
    std::vector<Segment> segments;
    Handler handler;
    Router* sub = nullptr;
  };

  void Rebuild();
  void Dispatch(Request& request, ResponseWriter& w) const;
  const Handler* EffectiveNotFound() const;
  const Handler* EffectiveMethodNotAllowed() const;

  std::vector<Middleware> middlewares_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Router>> subs_;
  const Router* parent_ = nullptr;
  Handler not_found_;
  Handler method_not_allowed_;
  Handler chain_;
};

}  // namespace tarvos::platform::http
