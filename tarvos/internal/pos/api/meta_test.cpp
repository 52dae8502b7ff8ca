// Request identity and the success writers, without a database.
#include "tarvos/internal/pos/api/meta.h"

#include <gtest/gtest.h>

#include <string>

#include "tarvos/internal/pos/api/writers.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
namespace shared = ::tarvos::pos::app::shared;
namespace domain = ::tarvos::pos::domain;

// Builds both the body a case starts from and the CommandMeta it expects. The arguments run node,
// client, device, actor, session, so a third argument equal to the first says that device_id must
// end up repeating node_device_id.
shared::CommandMeta Meta(std::string node, std::string client, std::string device = "", std::string actor = "",
                        std::string session = "") {
  shared::CommandMeta meta;
  meta.node_device_id = std::move(node);
  meta.client_device_id = std::move(client);
  meta.device_id = std::move(device);
  meta.actor_employee_id = std::move(actor);
  meta.session_id = std::move(session);
  return meta;
}

// Each case runs one body, one set of headers and one query string through SetRequestMeta and
// compares the five identity fields. The sources hold distinct values ("-b" for the body, "-h" for
// a header, "-q" for the query), so a failure shows which source won.
TEST(SetRequestMetaTest, BodyThenHeaderThenQuery) {
  const http::Pairs all_headers = {{"X-Node-Device-ID", "node-h"},
                                   {"X-Client-Device-ID", "pos-h"},
                                   {"X-Actor-Employee-ID", "emp-h"},
                                   {"X-Session-ID", "s-h"}};
  struct Case {
    std::string name;
    shared::CommandMeta body;
    http::Pairs headers;
    std::string target;
    shared::CommandMeta want;  // and the origin always edge_device
  } cases[] = {
      {"the body wins over headers", Meta("node-b", "pos-b", "", "emp-b", "s-b"), all_headers,
       "/x?node_device_id=node-q&client_device_id=pos-q", Meta("node-b", "pos-b", "node-b", "emp-b", "s-b")},
      {"headers win over the query", Meta("", ""), all_headers, "/x?node_device_id=node-q&client_device_id=pos-q",
       Meta("node-h", "pos-h", "node-h", "emp-h", "s-h")},
      {"blanks in the body give way to the header", Meta("   ", " \t"),
       {{"X-Node-Device-ID", " node-h "}, {"X-Client-Device-ID", "pos-h"}}, "/x", Meta("node-h", "pos-h", "node-h")},
      {"the query fills the device ids only", Meta("", ""), {},
       "/x?node_device_id=node-q&client_device_id=pos-q&actor_employee_id=e&session_id=s",
       Meta("node-q", "pos-q", "node-q")},
      {"an empty header falls back to the query", Meta("", ""), {{"X-Node-Device-ID", ""}}, "/x?node_device_id=node-q",
       Meta("node-q", "", "node-q")},
      {"the older device id stands in for a blank node id", Meta("", "", "node-old"), {{"X-Node-Device-ID", "node-h"}},
       "/x", Meta("node-old", "", "node-old")},
  };
  for (auto& c : cases) {
    // The query values come in through the target, which MakeRequest takes whole.
    http::Request r = http::MakeRequest("POST", c.target);
    // An empty value is set too, so the empty-header case sends a header that is present but
    // blank, which must not block the query.
    for (const auto& [k, v] : c.headers) r.SetHeader(k, v);
    shared::CommandMeta meta = c.body;
    // command_id is not part of the request's identity, so it has to come through unchanged.
    meta.command_id = "cmd-1";
    meta.origin = "cloud_sync";  // a terminal cannot claim the cloud's origin
    SetRequestMeta(meta, r);
    EXPECT_EQ(meta.origin, "edge_device") << c.name;
    EXPECT_EQ(meta.command_id, "cmd-1") << c.name;
    EXPECT_EQ(meta.node_device_id, c.want.node_device_id) << c.name;
    // device_id follows the node id in every case, even where only node_device_id was supplied.
    EXPECT_EQ(meta.device_id, c.want.device_id) << c.name;
    EXPECT_EQ(meta.client_device_id, c.want.client_device_id) << c.name;
    EXPECT_EQ(meta.actor_employee_id, c.want.actor_employee_id) << c.name;
    EXPECT_EQ(meta.session_id, c.want.session_id) << c.name;
  }
}

// Runs the three success writers over the same kinds of result. A missing row shows how they
// differ: WriteOptionalOK answers 200 with null where WriteOK answers 404. Other errors, such as
// ErrForbidden, keep their own status in the optional writer as well, and an error without a
// domain kind becomes a 500.
TEST(WritersTest, ResultsAndErrors) {
  using Result = ::platform::Result<int64_t>;
  struct Case {
    std::string name;
    // All three templates share this signature once instantiated for int64_t, so a plain function
    // pointer can hold any of them.
    void (*write)(const http::Request&, http::ResponseWriter&, const Result&);
    Result result;
    int status;
    std::string body;  // exact, or the error code
  } cases[] = {
      {"ok", &WriteOK<int64_t>, 7, 200, "7\n"},
      {"created", &WriteCreated<int64_t>, 7, 201, "7\n"},
      {"optional", &WriteOptionalOK<int64_t>, 7, 200, "7\n"},
      {"optional, not found", &WriteOptionalOK<int64_t>,
       std::unexpected(domain::Errorf(domain::ErrNotFound, "order not found")), 200, "null\n"},
      {"ok, not found", &WriteOK<int64_t>, std::unexpected(domain::Errorf(domain::ErrNotFound, "order not found")),
       404, "NOT_FOUND"},
      {"optional, other error", &WriteOptionalOK<int64_t>,
       std::unexpected(domain::Errorf(domain::ErrForbidden, "nope")), 403, "FORBIDDEN"},
      {"created, plain error", &WriteCreated<int64_t>, std::unexpected(::platform::Error("disk full")), 500,
       "INTERNAL_ERROR"},
  };
  for (const auto& c : cases) {
    http::Request r = http::MakeRequest("GET", "/x");
    http::Recorder w;
    c.write(r, w, c.result);
    EXPECT_EQ(w.Code(), c.status) << c.name;
    EXPECT_EQ(w.GetHeader("Content-Type"), "application/json") << c.name;
    // The "null\n" case carries an error in its result yet is written as a success, so testing the
    // result alone would send it to the error branch.
    if (c.result || c.body == "null\n") {
      EXPECT_EQ(w.Body(), c.body) << c.name;
    } else {
      // For errors the body column holds the expected code, which is read from the X-Error-Code
      // header and not from the JSON.
      EXPECT_EQ(w.GetHeader("X-Error-Code"), c.body) << c.name;
      EXPECT_EQ(w.Body().find("order not found"), std::string::npos) << "no error text leaves the server";
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::api
