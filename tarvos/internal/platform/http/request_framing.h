// Where a request ends in the bytes a connection has sent so far, without
// building the request: the end of its head, and its body's length from
// "Content-Length" or its chunk framing. The connections' event loop reads
// into a buffer until the scan says complete, and only then hands the
// buffer to a worker, where cpp-httplib parses it. Framing the library
// would read differently is refused, never guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvos::platform::http::internal {

struct FramingLimits {
  size_t max_head_bytes = 64u << 10;
  // The body's bytes on the wire (chunk framing included).
  size_t max_body_bytes = 1u << 20;
  size_t max_chunk_line_bytes = 1024;
};

class RequestFraming {
 public:
  enum class State {
    kNeedMore,
    kHeadComplete,  // the head is known; the body is still arriving
    kComplete,      // RequestBytes() bytes make the whole request
    kBad,           // no request the server will parse: answer 400 and close
    kTooLarge,      // head or body over its limit: answer 431 or 413 and close
  };

  explicit RequestFraming(FramingLimits limits = {}) : limits_(limits) {}

  // bytes: everything the connection sent since this request began (the
  // same prefix each time, longer). Looks at each byte once.
  State Scan(std::string_view bytes);

  // Valid from kHeadComplete on.
  std::string_view Method() const { return method_; }
  std::string_view Target() const { return target_; }
  std::optional<uint64_t> ContentLength() const { return content_length_; }
  bool Chunked() const { return chunked_; }
  size_t HeadBytes() const { return head_end_; }
  // Valid at kComplete: where the next pipelined request begins.
  size_t RequestBytes() const { return end_; }
  // kTooLarge: true when the head was too large, else the body.
  bool HeadTooLarge() const { return head_too_large_; }

 private:
  State ScanHead(std::string_view bytes);
  State ScanHeaderLine(std::string_view line);
  State ScanChunks(std::string_view bytes);

  enum class Chunk { kSizeLine, kData, kDataEnd, kTrailer };

  FramingLimits limits_;
  State state_ = State::kNeedMore;
  size_t scanned_ = 0;  // bytes looked at so far
  size_t head_end_ = 0;
  size_t end_ = 0;
  std::string method_, target_;
  bool request_line_seen_ = false;
  size_t line_start_ = 0;
  std::optional<uint64_t> content_length_;
  bool chunked_ = false;
  bool head_too_large_ = false;
  Chunk chunk_ = Chunk::kSizeLine;
  uint64_t chunk_left_ = 0;
};

}  // namespace tarvos::platform::http::internal
