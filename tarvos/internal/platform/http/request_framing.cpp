/*
 * Finds where an HTTP/1 request ends in a growing buffer. Scan is called again with the same bytes
 * plus whatever arrived since, and the saved positions let it go on where it stopped. It first
 * walks the head line by line, noting the body's length or chunk framing, then either compares
 * sizes or steps through the chunks. Complete, bad and too large are final: later calls repeat the
 * answer.
 */
#include "tarvos/internal/platform/http/request_framing.h"

#include <algorithm>
#include <charconv>

namespace tarvos::platform::http::internal {

namespace {

// Strips blanks and tabs only; the result still points into the caller's bytes.
std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A line without its CRLF; nullopt for a bare LF, which the library reads
// differently from us.
std::optional<std::string_view> WithoutCRLF(std::string_view line) {
  // The line comes with its LF as the last byte, so only the byte before it needs checking.
  if (line.size() < 2 || line[line.size() - 2] != '\r') return std::nullopt;
  return line.substr(0, line.size() - 2);
}

}  // namespace

RequestFraming::State RequestFraming::Scan(std::string_view bytes) {
  if (state_ == State::kComplete || state_ == State::kBad || state_ == State::kTooLarge) return state_;
  // 0 can stand for "head not finished" because an empty line before the request line is refused,
  // so no head ends at 0.
  if (head_end_ == 0) {
    state_ = ScanHead(bytes);
    if (state_ != State::kHeadComplete) return state_;
    if (chunked_) {
      scanned_ = head_end_;
    } else {
      // With neither a length nor chunks the body is empty, and the request ends with its head.
      const uint64_t length = content_length_.value_or(0);
      // Checked before the narrowing cast and the sum below, and before any of the body has
      // arrived.
      if (length > limits_.max_body_bytes) return state_ = State::kTooLarge;
      end_ = head_end_ + static_cast<size_t>(length);
    }
  }
  // A body of known length is not looked at, only counted. Bytes past end_ belong to the next
  // request.
  if (!chunked_) return state_ = bytes.size() >= end_ ? State::kComplete : State::kHeadComplete;
  return state_ = ScanChunks(bytes);
}

RequestFraming::State RequestFraming::ScanHead(std::string_view bytes) {
  while (true) {
    // An LF past the limit must not count, or the answer would depend on how much arrived in one
    // read.
    const size_t limit = std::min(bytes.size(), limits_.max_head_bytes);
    const size_t lf = bytes.substr(0, limit).find('\n', scanned_);
    if (lf == std::string_view::npos) {
      // Only the search position moves on; line_start_ stays, so the line is read whole once its
      // LF arrives.
      scanned_ = limit;
      if (bytes.size() >= limits_.max_head_bytes) {
        head_too_large_ = true;
        return State::kTooLarge;
      }
      return State::kNeedMore;
    }
    scanned_ = lf + 1;
    auto line = WithoutCRLF(bytes.substr(line_start_, scanned_ - line_start_));
    line_start_ = scanned_;
    if (!line) return State::kBad;
    if (line->empty()) {
      if (!request_line_seen_) return State::kBad;
      head_end_ = scanned_;
      return State::kHeadComplete;
    }
    // kNeedMore means here that the line was accepted and the loop may go on to the next.
    if (State s = ScanHeaderLine(*line); s != State::kNeedMore) return s;
  }
}

RequestFraming::State RequestFraming::ScanHeaderLine(std::string_view line) {
  if (!request_line_seen_) {
    // "METHOD SP target SP HTTP/x.y"
    const size_t a = line.find(' ');
    // In "GET /health HTTP/1.1" a is 3 and b is 11. A missing first blank carries npos into b, so
    // the one test below covers both.
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == 0 || b == std::string_view::npos || b == a + 1 || !line.substr(b + 1).starts_with("HTTP/1.")) {
      return State::kBad;
    }
    method_ = std::string(line.substr(0, a));
    target_ = std::string(line.substr(a + 1, b - a - 1));
    request_line_seen_ = true;
    return State::kNeedMore;
  }
  // The line is never empty here, since ScanHead handles the blank line itself. Testing colon
  // against 0 first keeps line[colon - 1] in range.
  const size_t colon = line.find(':');
  // A folded line or a name with white space would be read one way here and
  // another way by a proxy: refused.
  if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t' ||
      line[colon - 1] == ' ' || line[colon - 1] == '\t') {
    return State::kBad;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimOWS(line.substr(colon + 1));
  if (SameFold(name, "Content-Length")) {
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "1x" parses as 1 but is refused.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return State::kBad;
    // Two lengths that differ leave the body's end in doubt.
    if (content_length_ && *content_length_ != length) return State::kBad;
    content_length_ = length;
  } else if (SameFold(name, "Transfer-Encoding")) {
    // Only the single word "chunked", given once, is accepted; "gzip, chunked" is refused.
    if (!SameFold(value, "chunked") || chunked_) return State::kBad;
    chunked_ = true;
  }
  // Runs after each header line, so the pair is refused in either order.
  if (chunked_ && content_length_) return State::kBad;
  return State::kNeedMore;
}

// Cycles through size line, data and the CRLF after the data until a size of 0 leads to the
// trailer, whose empty line ends the request. The step and the bytes left in the chunk are
// members, so a call may stop anywhere.
RequestFraming::State RequestFraming::ScanChunks(std::string_view bytes) {
  while (scanned_ < bytes.size()) {
    // Counts size lines and CRLFs as well as data, so many tiny chunks cannot exceed the limit
    // through their framing.
    if (scanned_ - head_end_ > limits_.max_body_bytes) return State::kTooLarge;
    switch (chunk_) {
      case Chunk::kData: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk_left_, bytes.size() - scanned_));
        scanned_ += take;
        chunk_left_ -= take;
        if (chunk_left_ == 0) {
          chunk_ = Chunk::kDataEnd;
          line_start_ = scanned_;
        }
        break;
      }
      case Chunk::kSizeLine:
      case Chunk::kDataEnd:
      case Chunk::kTrailer: {
        const size_t lf = bytes.find('\n', scanned_);
        if (lf == std::string_view::npos) {
          scanned_ = bytes.size();
          // An unfinished line is measured too; otherwise one that never ends would keep the
          // connection waiting.
          if (scanned_ - line_start_ > limits_.max_chunk_line_bytes) return State::kBad;
          return State::kHeadComplete;
        }
        scanned_ = lf + 1;
        auto line = WithoutCRLF(bytes.substr(line_start_, scanned_ - line_start_));
        line_start_ = scanned_;
        if (!line || line->size() > limits_.max_chunk_line_bytes) return State::kBad;
        if (chunk_ == Chunk::kDataEnd) {
          // The data must be followed by CRLF alone: with size 1, "aXY" leaves "XY" here and is
          // refused.
          if (!line->empty()) return State::kBad;
          chunk_ = Chunk::kSizeLine;
        } else if (chunk_ == Chunk::kTrailer) {
          if (line->empty()) {
            end_ = scanned_;
            return State::kComplete;
          }
        } else {
          // Anything from ";" on is an extension and is ignored: "3;x=y" means 3 bytes.
          const std::string_view size = line->substr(0, line->find(';'));
          uint64_t n = 0;
          auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
          if (size.empty() || ec != std::errc() || end != size.data() + size.size()) return State::kBad;
          // Sizes are hexadecimal, so "41" is 65 and is refused at once under a limit of 64.
          if (n > limits_.max_body_bytes) return State::kTooLarge;
          chunk_left_ = n;
          chunk_ = n == 0 ? Chunk::kTrailer : Chunk::kData;
        }
        break;
      }
    }
  }
  return State::kHeadComplete;
}

}  // namespace tarvos::platform::http::internal
