// Test fake of Stream: reads come from a fixed input, in chunks of at most
// max_chunk bytes (short reads are part of what a codec must handle), writes
// are appended to written(). A passed deadline fails calls as the real one
// does. Single-threaded.
#pragma once

#include <algorithm>
#include <string>

#include "platform/stream/stream.h"

namespace platform::stream {

class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::string input = {}, size_t max_chunk = 1 << 20)
      : input_(std::move(input)), max_chunk_(std::max<size_t>(max_chunk, 1)) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (Passed(read_deadline_)) return Fail(Error(kTimeout));
    if (pos_ >= input_.size()) return Fail(Error(kEOF));
    size_t n = std::min({buf.size(), input_.size() - pos_, max_chunk_});
    std::copy_n(input_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Status Write(std::string_view bytes) override {
    if (Passed(write_deadline_)) return Fail(Error(kTimeout));
    writes_++;
    written_.append(bytes);
    return {};
  }
  Status SetDeadline(Deadline d) override {
    read_deadline_ = write_deadline_ = d;
    return {};
  }
  Status SetReadDeadline(Deadline d) override {
    read_deadline_ = d;
    return {};
  }
  Status SetWriteDeadline(Deadline d) override {
    write_deadline_ = d;
    return {};
  }

  const std::string& written() const { return written_; }
  int writes() const { return writes_; }
  size_t unread() const { return input_.size() - pos_; }

 private:
  static bool Passed(const Deadline& d) { return d && *d <= Clock::now(); }

  std::string input_;
  size_t max_chunk_;
  size_t pos_ = 0;
  std::string written_;
  int writes_ = 0;
  Deadline read_deadline_, write_deadline_;
};

}  // namespace platform::stream
