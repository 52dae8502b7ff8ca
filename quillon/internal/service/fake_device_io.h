// Test helper: an in-memory DeviceIO. It lists the printers a test puts in,
// keeps queues by name, records every raw write and fails any operation on
// demand. Optional hooks see each write (a test program appends the bytes to
// a file). Test code only; thread-safe for the test's inspection.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "quillon/internal/service/device_io.h"

namespace quillon::service::testing {

struct RawWrite {
  std::string binding_ref;
  std::string device_path;  // the stored one
  std::string bytes;
  std::chrono::milliseconds limit{};
};

class FakeDeviceIO final : public DeviceIO {
 public:
  enum class Op { kDeleteQueue, kDiscoverUSB, kEnsureQueue, kUpdateQueue, kWriteRawUSB };

  void SetDevices(std::vector<DiscoveredUSBDevice> devices) {
    std::lock_guard lock(mu_);
    devices_ = std::move(devices);
  }
  // Every later call of op fails with error (nullopt: succeeds again).
  void FailWith(Op op, std::optional<::platform::Error> error) {
    std::lock_guard lock(mu_);
    if (error) {
      failures_.insert_or_assign(op, *error);
    } else {
      failures_.erase(op);
    }
  }
  void AddQueue(std::string name) {
    std::lock_guard lock(mu_);
    queues_.insert(std::move(name));
  }
  void OnWrite(std::function<void(const RawWrite&)> hook) {
    std::lock_guard lock(mu_);
    on_write_ = std::move(hook);
  }

  int Calls(Op op) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  std::vector<RawWrite> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::set<std::string> Queues() const {
    std::lock_guard lock(mu_);
    return queues_;
  }
  // How much time the context of the last call of op had left when it came
  // (nullopt: no deadline, or no call).
  std::optional<Context::Clock::duration> LastBudget(Op op) const {
    std::lock_guard lock(mu_);
    auto it = budgets_.find(op);
    return it == budgets_.end() ? std::nullopt : it->second;
  }
  // The options of the last EnsureQueue or UpdateQueue.
  QueueOptions LastOptions() const {
    std::lock_guard lock(mu_);
    return last_options_;
  }

  Result<bool> DeleteQueue(const Context& ctx, std::string_view queue_name) override {
    std::lock_guard lock(mu_);
    if (auto err = Enter(Op::kDeleteQueue, ctx)) return ::platform::Fail(*err);
    return queues_.erase(std::string(queue_name)) > 0;
  }
  Result<std::vector<DiscoveredUSBDevice>> DiscoverUSB(const Context& ctx) override {
    std::lock_guard lock(mu_);
    if (auto err = Enter(Op::kDiscoverUSB, ctx)) return ::platform::Fail(*err);
    return devices_;
  }
  // The name asked for, else the stored one, else one made from the reference.
  Result<std::string> EnsureQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                  const QueueOptions& options) override {
    std::lock_guard lock(mu_);
    if (auto err = Enter(Op::kEnsureQueue, ctx)) return ::platform::Fail(*err);
    last_options_ = options;
    std::string name = !options.queue_name.empty() ? options.queue_name
                       : !device.queue_name.empty() ? device.queue_name
                                                    : "Quillon " + device.binding_ref;
    queues_.insert(name);
    return name;
  }
  Result<std::string> UpdateQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                  const QueueOptions& options) override {
    std::lock_guard lock(mu_);
    if (auto err = Enter(Op::kUpdateQueue, ctx)) return ::platform::Fail(*err);
    last_options_ = options;
    std::string from = !options.queue_name.empty() ? options.queue_name : device.queue_name;
    if (!queues_.contains(from)) return ::platform::Fail(::platform::Error::Of(kPrinterOffline, "no queue " + from));
    if (options.new_queue_name.empty()) return from;
    queues_.erase(from);
    queues_.insert(options.new_queue_name);
    return options.new_queue_name;
  }
  Status WriteRawUSB(const Context& ctx, const store::DiscoveredDevice& device, std::string_view bytes,
                     std::chrono::milliseconds limit) override {
    std::function<void(const RawWrite&)> hook;
    RawWrite write{device.binding_ref, device.raw_device_path, std::string(bytes), limit};
    {
      std::lock_guard lock(mu_);
      if (auto err = Enter(Op::kWriteRawUSB, ctx)) return ::platform::Fail(*err);
      writes_.push_back(write);
      hook = on_write_;
    }
    if (hook) hook(write);
    return {};
  }

 private:
  std::optional<::platform::Error> Enter(Op op, const Context& ctx) {
    calls_[op]++;
    budgets_[op] = std::nullopt;
    if (auto deadline = ctx.Deadline()) budgets_[op] = *deadline - Context::Clock::now();
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
  }

  mutable std::mutex mu_;
  std::vector<DiscoveredUSBDevice> devices_;
  std::map<Op, ::platform::Error> failures_;
  std::map<Op, int> calls_;
  std::map<Op, std::optional<Context::Clock::duration>> budgets_;
  std::set<std::string> queues_;
  std::vector<RawWrite> writes_;
  QueueOptions last_options_;
  std::function<void(const RawWrite&)> on_write_;
};

}  // namespace quillon::service::testing
