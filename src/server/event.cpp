/*
 * Set stores the flag and wakes all waiters under the lock; Wait's predicate also returns at once
 * after an earlier Set.
 */
#include "server/event.h"

namespace sg::server {

void Event::Set() {
  std::lock_guard lock(mu_);
  set_ = true;
  cv_.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_; });
}

}  // namespace sg::server
