// Errors as values. An Error is an immutable text plus the sentinels it wraps
// and an optional typed detail; wrapping grows the text and keeps the rest, so
// callers test the kind with Is() and never parse the text. Thread-safe: values.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A process-lifetime error value that callers test for by identity.
class Sentinel {
 public:
  explicit constexpr Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// Typed payload for errors that carry fields (for example a missing schema object).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error without a sentinel.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // The sentinel itself: its text, nothing appended.
  Error(const Sentinel& sentinel) : text_(sentinel.Text()), kinds_{&sentinel} {}  // NOLINT

  // "<sentinel>: <detail>", the form every domain failure takes.
  static Error Of(const Sentinel& sentinel, std::string_view detail);
  // prefix + cause + suffix; the cause's sentinels and detail carry over.
  static Error Wrap(const Error& cause, std::string_view prefix, std::string_view suffix = {});

  const std::string& Text() const { return text_; }
  bool Is(const Sentinel& sentinel) const;

  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(detail_.get());
  }

 private:
  std::string text_;
  std::vector<const Sentinel*> kinds_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// std::expected that the compiler refuses to see dropped: a result that is
// ignored on purpose says so with (void) and a reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;
  constexpr Result() = default;
  constexpr Result(const Base& base) : Base(base) {}  // NOLINT: implicit like the base
  constexpr Result(Base&& base) : Base(std::move(base)) {}  // NOLINT
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }

// Conditions of the platform itself, tested like domain sentinels.
inline constexpr Sentinel kCanceled{"context canceled"};
inline constexpr Sentinel kDeadlineExceeded{"context deadline exceeded"};
inline constexpr Sentinel kNotExist{"file does not exist"};

}  // namespace platform
