// One incoming HTTP request as handlers see it: method, paths, headers, query,
// path parameters, body and the request's context. Built by the server (or by
// MakeRequest in tests); the router and the middleware fill the fields marked
// below. A Request belongs to the one thread that serves it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/text/text.h"

namespace tarvos::platform::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Identity headers that terminals send, and the request id header.
inline constexpr std::string_view kHeaderNodeDeviceID = "X-Node-Device-ID";
inline constexpr std::string_view kHeaderClientDeviceID = "X-Client-Device-ID";
inline constexpr std::string_view kHeaderActorEmployeeID = "X-Actor-Employee-ID";
inline constexpr std::string_view kHeaderSessionID = "X-Session-ID";
inline constexpr std::string_view kHeaderRequestID = "X-Request-Id";

struct Request {
  std::string method;
  std::string path;       // decoded URL path ("/orders/a b")
  std::string raw_path;   // the path as sent ("/orders/a%20b")
  std::string raw_query;  // after "?", as sent; empty without a query
  std::string remote_addr;  // peer "ip:port" ("[v6]:port"); the real-client-address middleware may replace it
  // The connection's own peer "ip:port", never replaced: forwarding headers
  // are the client's to choose, so limits that must hold count by this.
  std::string peer_addr;
  std::string local_addr;   // the address the connection arrived on, "ip:port"; empty outside the server
  std::string body;
  Pairs headers;  // names compared without regard to case; a name may repeat
  Pairs query;    // decoded, in order; a key may repeat
  Pairs params;   // path parameters, set by the router

  // Ends when the client goes away, a write fails or the server gives up on
  // running requests at shutdown; also ends after the handler returns.
  ::platform::Context ctx = ::platform::Context::Background();
  std::string request_id;  // set by the request-id middleware
  std::string real_ip;     // client IP without port, set by the real-client-address middleware
  // The part of the raw path the current router still has to match; routers
  // set it for their sub-routers. Empty means raw_path.
  std::string route_path;

  // First value of the header, "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Replaces every value of the header (tests and middleware).
  void SetHeader(std::string_view name, std::string_view value);

  // First value of the query key, "" when absent.
  std::string Query(std::string_view key) const;
  std::vector<std::string> QueryValues(std::string_view key) const;
  bool HasQuery(std::string_view key) const;

  // The router's value for {name} ("*" for a catch-all), "" when absent.
  std::string PathParam(std::string_view name) const;
};

// A request for method and target ("/path?query"): paths split and decoded,
// query parsed ("+" is a blank in query values). Used by the server and tests.
Request MakeRequest(std::string method, std::string_view target, std::string body = {});

using ::platform::text::PercentDecode;
// "a=1&b=&a=2" → (a,1), (b,), (a,2); pieces without a key are dropped.
Pairs ParseQuery(std::string_view raw_query);

bool EqualFold(std::string_view a, std::string_view b);

// Header value when non-empty, else the query value, else "".
std::string RequestNodeDeviceID(const Request& request);    // X-Node-Device-ID, node_device_id
std::string RequestClientDeviceID(const Request& request);  // X-Client-Device-ID, client_device_id

}  // namespace tarvos::platform::http
