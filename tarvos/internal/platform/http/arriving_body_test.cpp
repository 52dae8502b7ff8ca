#include "tarvos/internal/platform/http/arriving_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

namespace tarvos::platform::http::internal {
namespace {

namespace bhttp = boost::beast::http;

struct Parsed {
  bool done = false;
  std::string body;
  size_t most_held = 0;  // the body's largest capacity along the way
};

// Feeds head, then each piece, to a parser, as reads from a socket would.
Parsed Parse(const std::string& head, const std::vector<std::string>& pieces) {
  bhttp::request_parser<ArrivingBody> parser;
  parser.body_limit(64u << 20);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  EXPECT_FALSE(ec) << ec.message();
  Parsed out;
  std::string pending;  // bytes the parser has not taken yet, as in a read buffer
  for (const std::string& piece : pieces) {
    pending += piece;
    while (!pending.empty()) {
      const size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      out.most_held = std::max(out.most_held, parser.get().body().capacity());
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      EXPECT_FALSE(ec) << ec.message();
      if (ec || used == 0) break;
    }
  }
  out.done = parser.is_done();
  out.body = parser.get().body();
  return out;
}

TEST(ArrivingBodyTest, HoldsWhatHasArrivedNotWhatTheHeadDeclares) {
  const std::string kilobyte(1024, 'k');
  const std::string eight_mib = "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 8388608\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::vector<std::string> pieces;
    std::string body;
    bool done;
  };
  const std::vector<Case> cases = {
      // A client trickling a body it declared large holds little.
      {"ten bytes of eight MiB", eight_mib, {"0123", "456789"}, "0123456789", false},
      {"a hundred KiB of eight MiB", eight_mib, std::vector<std::string>(100, kilobyte), "", false},
      {"a whole small body", "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n", {"he", "llo"}, "hello", true},
      {"a chunked body", "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
       {"3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n"}, "abcde", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = Parse(c.head, c.pieces);
    std::string expected = c.body;
    if (expected.empty()) {
      for (const std::string& piece : c.pieces) expected += piece;
    }
    EXPECT_EQ(parsed.body, expected);
    EXPECT_EQ(parsed.done, c.done);
    // Doubling from the first reservation: never more than twice what came.
    EXPECT_LE(parsed.most_held, 2 * std::max<size_t>(expected.size(), ArrivingBody::reader::kFirstReserve));
  }
}

}  // namespace
}  // namespace tarvos::platform::http::internal
