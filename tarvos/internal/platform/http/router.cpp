/*
 * Matches a request's method and path against registered patterns and runs the handler of the most
 * specific match. Handle and Mount turn patterns into typed segments in entries_, while Use
 * rebuilds the middleware chain, whose innermost link is Dispatch. A request enters through Serve
 * and passes the chain; Dispatch then runs a handler, hands the remaining path to a sub-router's
 * own Serve, or answers 404 or 405. A sub-router keeps a pointer to its parent, where it looks up
 * answers it does not set itself.
 */
#include "tarvos/internal/platform/http/router.h"

#include <algorithm>
#include <stdexcept>

#include "tarvos/internal/platform/http/json.h"

namespace tarvos::platform::http {

namespace {

// "/a/b" → a, b; "/" → one empty segment; "/a/" → a and an empty segment.
std::vector<std::string_view> SplitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> out;
  // Each pass adds one segment, so the result is never empty: "" and "/" both give one empty
  // segment, and "/a//b" keeps the empty one in the middle.
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// A from equal to the number of parts gives an empty string, which is how a request for exactly a
// mount prefix reaches the sub-router as "/".
std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// An entry that takes the path. Ranks hold one number per pattern segment and compare
// lexicographically: for "/orders/recent" the literal route's {0, 0} sorts before the {0, 1} of
// "/orders/{id}".
struct Candidate {
  size_t entry;
  std::vector<int> ranks;  // 0 literal, 1 parameter, 2 rest of the path
  Pairs params;
  std::string route_path;  // for a sub-router
};

}  // namespace

void NotFoundAnswer(Request& request, ResponseWriter& w) { WriteEnvelope(request, w, 404, "HTTP_404", "errors.not_found"); }

void MethodNotAllowedAnswer(Request& request, ResponseWriter& w) {
  WriteEnvelope(request, w, 405, "HTTP_405", "errors.server");
}

// Without this first build chain_ would be an empty std::function, and Serve would throw on a
// router that has no middleware.
Router::Router() { Rebuild(); }
Router::~Router() = default;

void Router::Use(Middleware middleware) {
  middlewares_.push_back(std::move(middleware));
  Rebuild();
}

// Wraps from the last middleware to the first, so a and b become a(b(Dispatch)). Each Use applies
// all middlewares again, so a middleware function must tolerate being called more than once. The
// innermost handler captures this, which ties the chain to the router's address.
void Router::Rebuild() {
  Handler h = [this](Request& request, ResponseWriter& w) { Dispatch(request, w); };
  for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) h = (*it)(std::move(h));
  chain_ = std::move(h);
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  if (pattern.empty()) pattern = "/";
  if (pattern.front() != '/') throw std::invalid_argument("route pattern must begin with '/': " + std::string(pattern));
  std::vector<Segment> segments;
  auto parts = SplitPath(pattern);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part == "*") {
      if (i + 1 != parts.size()) throw std::invalid_argument("'*' must end a pattern: " + std::string(pattern));
      segments.push_back({Segment::kWildcard, "*"});
    } else if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      segments.push_back({Segment::kParam, std::string(part.substr(1, part.size() - 2))});
    } else {
      segments.push_back({Segment::kLiteral, std::string(part)});
    }
  }
  // Parameter names do not count: "/orders/{id}" and "/orders/{order_id}" are the same pattern.
  // Sub-router entries are not replaced this way.
  auto same = [&](const Entry& e) {
    if (e.sub != nullptr || e.method != method || e.segments.size() != segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (e.segments[i].kind != segments[i].kind) return false;
      if (segments[i].kind == Segment::kLiteral && e.segments[i].text != segments[i].text) return false;
    }
    return true;
  };
  if (auto it = std::ranges::find_if(entries_, same); it != entries_.end()) {
    // The segments are replaced too because the new pattern may name its parameters differently.
    // The entry keeps its position, which decides between equally ranked routes.
    it->segments = std::move(segments);
    it->handler = std::move(handler);
    return;
  }
  entries_.push_back({std::string(method), std::move(segments), std::move(handler), nullptr});
}

Router& Router::Route(std::string_view prefix) {
  auto sub = std::make_unique<Router>();
  Router& ref = *sub;
  Mount(prefix, std::move(sub));
  return ref;
}

// Both "" and "/" end up as no segments at all, and such a sub-router takes every path. sub must
// not be null.
void Router::Mount(std::string_view prefix, std::unique_ptr<Router> sub) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::vector<Segment> segments;
  if (!prefix.empty()) {
    if (prefix.front() != '/') throw std::invalid_argument("mount prefix must begin with '/': " + std::string(prefix));
    for (std::string_view part : SplitPath(prefix)) {
      if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
        segments.push_back({Segment::kParam, std::string(part.substr(1, part.size() - 2))});
      } else {
        segments.push_back({Segment::kLiteral, std::string(part)});
      }
    }
  }
  sub->parent_ = this;
  // The pointer is read before the next statement moves ownership into subs_. Moving the
  // unique_ptr leaves the router where it is, so this pointer and the reference Route returns stay
  // valid.
  entries_.push_back({"", std::move(segments), nullptr, sub.get()});
  subs_.push_back(std::move(sub));
}

void Router::NotFound(Handler handler) { not_found_ = std::move(handler); }
void Router::MethodNotAllowed(Handler handler) { method_not_allowed_ = std::move(handler); }

// Walks up the parents at answer time, so a handler set on a parent after mounting still applies.
// A null result makes Dispatch use the built-in answer.
const Handler* Router::EffectiveNotFound() const {
  if (not_found_) return &not_found_;
  return parent_ ? parent_->EffectiveNotFound() : nullptr;
}

const Handler* Router::EffectiveMethodNotAllowed() const {
  if (method_not_allowed_) return &method_not_allowed_;
  return parent_ ? parent_->EffectiveMethodNotAllowed() : nullptr;
}

void Router::Serve(Request& request, ResponseWriter& w) const { chain_(request, w); }

Handler Router::AsHandler() const {
  return [this](Request& request, ResponseWriter& w) { Serve(request, w); };
}

void Router::Dispatch(Request& request, ResponseWriter& w) const {
  // A parent that took off a prefix has set route_path; otherwise the still escaped raw_path is
  // used, so only real slashes split it.
  std::string_view route_path = request.route_path.empty() ? std::string_view(request.raw_path) : request.route_path;
  // Both lists share indexes. Decoded segments serve matching and parameters; raw ones form the
  // path for a sub-router, which decodes for itself. Passing it decoded text would split "a%2Fb"
  // in two.
  std::vector<std::string> raw, decoded;
  for (std::string_view part : SplitPath(route_path)) {
    raw.emplace_back(part);
    decoded.push_back(PercentDecode(part, false));
  }

  // Whether an entry takes the path, tested before anything is built for it:
  // most of a router's entries do not, and every request walks them all.
  auto takes = [&](const Entry& e) {
    for (size_t i = 0; i < e.segments.size(); ++i) {
      const Segment& s = e.segments[i];
      // Handle allows "*" only as the last segment, so nothing is left to compare after it.
      if (s.kind == Segment::kWildcard) return i < decoded.size();
      if (i >= decoded.size()) return false;
      if (s.kind == Segment::kLiteral ? decoded[i] != s.text : decoded[i].empty()) return false;
    }
    // A sub-router accepts further segments after its prefix; a plain route needs exactly as many
    // as the path has.
    return e.sub != nullptr || e.segments.size() == decoded.size();
  };

  std::vector<Candidate> candidates;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const Entry& e = entries_[index];
    if (!takes(e)) continue;
    Candidate c{index, {}, {}, {}};
    bool ok = true;
    size_t i = 0;
    for (; i < e.segments.size() && ok; ++i) {
      const Segment& s = e.segments[i];
      if (s.kind == Segment::kWildcard) {
        // "/a/*" needs "/a/" at least, as "/*" needs "/".
        ok = i < decoded.size();
        c.ranks.push_back(2);
        if (ok) c.params.emplace_back("*", Join(decoded, i));
        break;
      }
      if (i >= decoded.size()) {
        ok = false;
      } else if (s.kind == Segment::kLiteral) {
        ok = decoded[i] == s.text;
        c.ranks.push_back(0);
      } else {
        ok = !decoded[i].empty();
        c.ranks.push_back(1);
        c.params.emplace_back(s.text, decoded[i]);
      }
    }
    if (!ok) continue;
    if (e.sub != nullptr) {
      c.ranks.push_back(2);
      // With prefix "/api/v1", the path "/api/v1/items/9" leaves "/items/9".
      c.route_path = "/" + Join(raw, e.segments.size());
    } else if (e.segments.empty() || e.segments.back().kind != Segment::kWildcard) {
      if (e.segments.size() != decoded.size()) continue;
    }
    candidates.push_back(std::move(c));
  }
  // Stability matters: routes with equal ranks stay in registration order, so of a "*" and a GET
  // handler on one pattern, the earlier one serves GET.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) { return a.ranks < b.ranks; });

  for (Candidate& c : candidates) {
    const Entry& e = entries_[c.entry];
    if (e.sub == nullptr && e.method != "*" && e.method != request.method) continue;
    for (auto& param : c.params) request.params.push_back(std::move(param));
    // Choosing a sub-router is final. If it has no match it answers itself, and the less specific
    // candidates here are not tried.
    if (e.sub != nullptr) {
      request.route_path = std::move(c.route_path);
      e.sub->Serve(request, w);
    } else {
      e.handler(request, w);
    }
    return;
  }

  if (candidates.empty()) {
    const Handler* custom = EffectiveNotFound();
    custom ? (*custom)(request, w) : NotFoundAnswer(request, w);
    return;
  }
  std::vector<std::string_view> methods;
  std::string allow;
  // A sub-router candidate would have returned above, so the methods collected here are those of
  // plain routes, each listed once.
  for (const Candidate& c : candidates) {
    std::string_view method = entries_[c.entry].method;
    if (std::ranges::find(methods, method) != methods.end()) continue;
    methods.push_back(method);
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  // Set before the handler runs, so a custom 405 answer carries the header as well.
  w.SetHeader("Allow", allow);
  const Handler* custom = EffectiveMethodNotAllowed();
  custom ? (*custom)(request, w) : MethodNotAllowedAnswer(request, w);
}

}  // namespace tarvos::platform::http
