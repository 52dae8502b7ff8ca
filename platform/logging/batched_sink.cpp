#include "platform/logging/batched_sink.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace platform::logging {
namespace {

// What may wait before writers are held up: a sink that does not take its
// lines slows its writers, as a plain write would, instead of growing.
constexpr size_t kWaitingLimit = 1u << 20;
// What the buffers keep between hand-overs: the lines of a busy moment.
constexpr size_t kKeptCapacity = 64u << 10;

class BatchedSinkImpl final : public BatchedSink {
 public:
  BatchedSinkImpl(std::shared_ptr<Sink> inner, std::chrono::milliseconds delay)
      : inner_(std::move(inner)), delay_(delay), thread_([this] { Run(); }) {}
  ~BatchedSinkImpl() override { Stop(); }

  platform::Status Write(std::string_view line) override {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return waiting_.size() < kWaitingLimit || stopped_; });
    waiting_.append(line);
    if (stopped_) {
      // No thread any more: out at once, behind whatever still waits.
      lock.unlock();
      return HandOver();
    }
    // Only a thread that waits for work is woken: one gathering lines for
    // its delay would wake for nothing.
    if (idle_) {
      idle_ = false;
      lock.unlock();
      work_.notify_one();
    }
    return {};
  }

  platform::Status Flush() override { return HandOver(); }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    room_.notify_all();
    (void)HandOver();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      // Flagged before each sleep: a flush can take the lines a wake was
      // for, and the thread sleeps again.
      while (waiting_.empty() && !stopping_) {
        idle_ = true;
        work_.wait(lock);
      }
      idle_ = false;
      if (stopping_) return;
      // The lines of the next moment go out with this one.
      work_.wait_for(lock, delay_, [&] { return stopping_; });
      if (stopping_) return;
      lock.unlock();
      (void)HandOver();  // a failed write has nobody to tell; the next one may succeed
      lock.lock();
    }
  }

  // Batches go out in the order they were taken: one hand-over at a time.
  platform::Status HandOver() {
    std::lock_guard out(out_mu_);
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) return {};
      batch_.swap(waiting_);
    }
    room_.notify_all();
    auto status = inner_->Write(batch_);
    // A burst's buffer goes back once written: kept, the two buffers would
    // hold the burst's size for the life of the process.
    if (batch_.capacity() > kKeptCapacity) {
      batch_ = std::string();
    } else {
      batch_.clear();
    }
    if (!status) return status;
    return inner_->Flush();
  }

  const std::shared_ptr<Sink> inner_;
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::condition_variable work_, room_;
  std::string waiting_;    // under mu_
  bool idle_ = false;      // under mu_: the thread waits for lines
  bool stopping_ = false;  // under mu_
  bool stopped_ = false;   // under mu_: the thread is gone, lines go straight on
  std::mutex out_mu_;
  std::string batch_;  // under out_mu_
  std::thread thread_;
};

}  // namespace

std::shared_ptr<BatchedSink> NewBatchedSink(std::shared_ptr<Sink> inner, std::chrono::milliseconds delay) {
  return std::make_shared<BatchedSinkImpl>(std::move(inner), delay);
}

}  // namespace platform::logging
