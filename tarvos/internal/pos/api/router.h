// corvane's HTTP API: the handler tree start-up serves. NewRouter installs the
// middleware every request passes, "/health", the catch-all OPTIONS route and
// the "/api/v1" routes of the services built so far. Built once on the main
// thread; the router is read-only afterwards and serves any number of request
// threads. The facade must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "tarvos/internal/platform/http/router.h"
#include "tarvos/internal/pos/app/facade/service.h"

namespace tarvos::pos::api {

struct RouterOptions {
  // How often an open event stream reads its change signals from the store.
  std::chrono::milliseconds poll_interval{std::chrono::seconds(1)};
  // Keeps idle streams and intermediaries from closing the connection.
  std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(25)};
};

// The master-data routes' check of their caller (the ingest token, or an
// operator session that may manage the organisation), for the server to run
// on a request's head before a large body takes its one slot.
std::function<::platform::Status(const ::tarvos::platform::http::Request&)> AdmitMasterDataCaller(
    ::tarvos::pos::app::facade::Service& facade);

std::unique_ptr<::tarvos::platform::http::Router> NewRouter(::tarvos::pos::app::facade::Service& facade,
                                                            const RouterOptions& options = {});

}  // namespace tarvos::pos::api
