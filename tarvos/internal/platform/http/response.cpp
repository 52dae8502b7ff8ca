/*
 * Holds the default stream loop and the in-memory writer that tests use in place of a connection.
 * In Recorder a status of 0 means the header is still open; WriteHeader, Write or a permitted
 * Flush fixes it, and header changes after that are ignored. One mutex guards what is recorded,
 * and writes and flushes wake a test waiting for body text.
 */
#include "tarvos/internal/platform/http/response.h"

#include <algorithm>

namespace tarvos::platform::http {

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

void ResponseWriter::KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) {
  // The wait comes before each tick, the first included. Sleep returning false ends the loop, so
  // no tick runs once ctx has ended.
  for (auto wait = first; ctx.Sleep(wait);) {
    auto next = tick(*this);
    if (!next) return;
    wait = *next;
  }
}

// A mutex and a condition variable cannot be moved, so this recorder gets its own; only the source
// needs locking, as nobody else can see the new one yet.
Recorder::Recorder(Recorder&& other) noexcept : can_flush_(other.can_flush_) {
  std::lock_guard lock(other.mu_);
  status_ = other.status_;
  headers_ = std::move(other.headers_);
  body_ = std::move(other.body_);
  flushes_ = other.flushes_;
}

void Recorder::SetHeader(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (status_ != 0) return;
  std::erase_if(headers_, [&](const auto& kv) { return EqualFold(kv.first, key); });
  headers_.emplace_back(std::string(key), std::string(value));
}

void Recorder::DeleteHeader(std::string_view key) {
  std::lock_guard lock(mu_);
  if (status_ != 0) return;
  std::erase_if(headers_, [&](const auto& kv) { return EqualFold(kv.first, key); });
}

std::string Recorder::GetHeader(std::string_view key) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : headers_) {
    if (EqualFold(k, key)) return v;
  }
  return {};
}

void Recorder::WriteHeader(int status) {
  std::lock_guard lock(mu_);
  if (status_ == 0) status_ = status;
}

bool Recorder::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // The status is fixed even when bytes is empty, so an empty Write also closes the header.
  if (status_ == 0) status_ = 200;
  if (!BodyAllowed(status_)) return false;
  body_.append(bytes);
  changed_.notify_all();
  return true;
}

bool Recorder::Flush() {
  std::lock_guard lock(mu_);
  // Tested before the status is touched: a refused Flush leaves the header open.
  if (!can_flush_) return false;
  if (status_ == 0) status_ = 200;
  ++flushes_;
  changed_.notify_all();
  return true;
}

bool Recorder::HeaderWritten() const {
  std::lock_guard lock(mu_);
  return status_ != 0;
}

int Recorder::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

int Recorder::Code() const {
  std::lock_guard lock(mu_);
  // Status() reports 0 for the same case, which lets a test tell silence from an explicit 200.
  return status_ == 0 ? 200 : status_;
}

std::string Recorder::Body() const {
  std::lock_guard lock(mu_);
  return body_;
}

Pairs Recorder::Headers() const {
  std::lock_guard lock(mu_);
  return headers_;
}

int Recorder::Flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

bool Recorder::WaitForBody(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The body is checked before waiting, so text already there returns at once. The wait releases
  // the mutex, which lets Write append, and checks again after each wake.
  return changed_.wait_for(lock, timeout, [&] { return body_.find(needle) != std::string::npos; });
}

}  // namespace tarvos::platform::http
