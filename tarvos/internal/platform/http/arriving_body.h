// The body type the transport parses requests into (Beast's Body concept):
// a request body's bytes are held as they arrive, not as its head declares
// them. Reserving the declared length up front let a client that declares a
// large body and sends a byte a second hold that memory all the while, and a
// crowd of them made every connection's set-up pay for the heap's growth.
// Growth doubles, up to the declared length, so a large body is copied a few
// times at most. One reader per request, used by its connection's thread.
// Only the transport and its tests include this (it brings Beast's headers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

namespace tarvos::platform::http::internal {

struct ArrivingBody {
  using value_type = std::string;

  class reader {
   public:
    // What is reserved before the first byte: most bodies fit in it.
    static constexpr uint64_t kFirstReserve = 16u << 10;

    template <bool kRequest, class Fields>
    reader(boost::beast::http::header<kRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (length && *length > body_.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      declared_ = length.value_or(0);
      body_.reserve(std::min(declared_, kFirstReserve));
    }

    template <class Buffers>
    size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
      ec = {};
      const size_t extra = boost::beast::buffer_bytes(buffers);
      if (extra > body_.max_size() - body_.size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      const size_t need = body_.size() + extra;
      if (need > body_.capacity()) {
        uint64_t grown = std::max<uint64_t>(need, 2 * uint64_t{body_.capacity()});
        if (declared_ >= need) grown = std::min(grown, declared_);
        body_.reserve(static_cast<size_t>(grown));
      }
      for (auto piece : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(piece.data()), piece.size());
      }
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    uint64_t declared_ = 0;
  };
};

}  // namespace tarvos::platform::http::internal
