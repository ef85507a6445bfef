#include "base/parked_threads.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace sg {

// One per thread, on its own stack. Each waits on a condition of its own, so that handing over
// a call wakes exactly the thread that takes it.
struct ParkedThreads::Slot {
  std::condition_variable wake;
  std::function<void()> call;  // set by Run while the thread is parked
  bool has_call = false;
  bool stop = false;
};

ParkedThreads::ParkedThreads(size_t max_parked) : max_parked_(max_parked) {}

ParkedThreads::~ParkedThreads() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  for (Slot* s : parked_) {
    s->stop = true;
    s->wake.notify_one();
  }
  parked_.clear();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

bool ParkedThreads::Run(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    if (!parked_.empty()) {
      Slot* s = parked_.back();
      parked_.pop_back();
      s->call = std::move(call);
      s->has_call = true;
      s->wake.notify_one();
      return true;
    }
    ++threads_;
  }
  try {
    std::thread([this, call = std::move(call)]() mutable {
      Slot slot;
      slot.call = std::move(call);
      Loop(&slot);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    --threads_;
    gone_.notify_all();
    return false;
  }
}

void ParkedThreads::Loop(Slot* slot) {
  std::unique_lock lock(mu_);
  for (;;) {
    std::function<void()> call = std::move(slot->call);
    slot->call = nullptr;
    slot->has_call = false;
    lock.unlock();
    call();
    // The call's captures go before the thread parks, as they would with a thread of its own.
    call = nullptr;
    lock.lock();
    if (stopping_ || parked_.size() >= max_parked_) break;
    parked_.push_back(slot);
    slot->wake.wait(lock, [&] { return slot->has_call || slot->stop; });
    if (slot->stop) break;
  }
  --threads_;
  // Last touch of this object: the destructor may free it once the lock is released.
  gone_.notify_all();
}

size_t ParkedThreads::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t ParkedThreads::Parked() const {
  std::lock_guard lock(mu_);
  return parked_.size();
}

ParkedThreads& ParkedThreads::Shared() {
  // A few stay parked: enough for the scrapes of two Prometheus servers at once, each with its
  // daemon query beside it.
  static ParkedThreads& threads = *new ParkedThreads(4);
  return threads;
}

}  // namespace sg
