// Tests only: interfaces written as text ("192.168.1.20/24") and a provider
// that hands them out, counts its scans and can hold a scan until released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/mobileaccess/interfaces.h"
#include "tarvos/internal/pos/app/mobileaccess/ip.h"

namespace tarvos::pos::app::mobileaccess::testing {

inline constexpr InterfaceFlags kLAN{.up = true, .broadcast = true, .multicast = true, .running = true};
inline constexpr InterfaceFlags kPointToPoint{.up = true, .point_to_point = true, .running = true};
// Not up and not running; fields left out of a designated initializer keep their false defaults.
inline constexpr InterfaceFlags kDown{.broadcast = true, .multicast = true};
inline constexpr InterfaceFlags kLoopback{.up = true, .loopback = true, .running = true};

// "a.b.c.d/n" becomes an address with its mask, "a.b.c.d" an address alone.
inline InterfaceAddress Addr(const std::string& text) {
  // The prefix form goes first because IP::Parse takes no slash. Text that neither parser accepts,
  // such as a hardware address, ends as kOther and is kept as written.
  if (auto prefix = Prefix::Parse(text)) {
    const auto& b = prefix->ip.Bytes();
    // Prefix::Parse has already turned a mapped address into IPv4 and lowered its bits by 96, so
    // bits fits the mask length chosen here.
    size_t n = prefix->ip.Is4() ? 4 : 16;
    std::vector<uint8_t> mask(n, 0);
    // Sets the leading bits one at a time, highest bit of each byte first: /20 gives ff ff f0 00.
    for (int i = 0; i < prefix->bits; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return InterfaceAddress::IPNet(std::vector<uint8_t>(b.begin(), b.begin() + n), mask);
  }
  if (auto ip = IP::Parse(text)) {
    const auto& b = ip->Bytes();
    return InterfaceAddress::IPOnly(std::vector<uint8_t>(b.begin(), b.begin() + (ip->Is4() ? 4 : 16)));
  }
  return InterfaceAddress::Other(text);
}

inline ObservedInterface Iface(int index, std::string name, InterfaceFlags flags, std::vector<std::string> addrs) {
  ObservedInterface out{index, std::move(name), flags, {}};
  for (const auto& a : addrs) out.addrs.push_back(Addr(a));
  return out;
}

class FakeProvider final : public InterfaceProvider {
 public:
  // Replaces the list and the error together, so a call without an error clears an earlier one.
  void Set(std::vector<ObservedInterface> interfaces, std::optional<::platform::Error> error = std::nullopt) {
    std::lock_guard lock(mu_);
    interfaces_ = std::move(interfaces);
    error_ = std::move(error);
  }
  // Scans wait in Interfaces until Release (or their context ends).
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    // Wakes every held scan, after the mutex is free so that they can take it at once.
    cv_.notify_all();
  }
  int Scans() const { return scans_.load(); }
  int Waiting() const { return waiting_.load(); }

  InterfaceScan Interfaces(const ::platform::Context& ctx) override {
    // Counted before the wait, so a scan that is cut short by its context still shows in Scans.
    ++scans_;
    std::unique_lock lock(mu_);
    // Raised under the mutex, which is given up only inside the wait. A test that sees Waiting
    // above zero can therefore call Release or cancel without the scan missing it.
    ++waiting_;
    bool released = ctx.Wait(lock, cv_, [&] { return !held_; });
    --waiting_;
    // A false result means the context ended while scans were still held, so Err has a value to
    // return.
    if (!released) return {{}, *ctx.Err()};
    return {interfaces_, error_};
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ObservedInterface> interfaces_;
  std::optional<::platform::Error> error_;
  bool held_ = false;
  std::atomic<int> scans_{0};
  std::atomic<int> waiting_{0};
};

}  // namespace tarvos::pos::app::mobileaccess::testing
