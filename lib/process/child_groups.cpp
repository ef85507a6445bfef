#include "process/child_groups.h"

#include <signal.h>

namespace sg::process {

ChildGroups::Registration::~Registration() {
  if (pid_ == 0 && !starting_) return;
  std::lock_guard<std::mutex> lock(groups_.mu_);
  if (starting_) --groups_.starting_;
  if (pid_ != 0) groups_.live_.erase(pid_);
  groups_.ended_.notify_all();
}

void ChildGroups::Registration::Attach(pid_t pid) {
  std::lock_guard<std::mutex> lock(groups_.mu_);
  if (starting_) --groups_.starting_;
  starting_ = false;
  pid_ = pid;
  groups_.live_[pid] = true;
  // Under the lock, so that a KillAll running now either finds this group or has already closed.
  if (groups_.closed_) ::kill(-pid, SIGKILL);
}

void ChildGroups::Registration::Release() {
  if (pid_ == 0) return;
  std::lock_guard<std::mutex> lock(groups_.mu_);
  groups_.live_[pid_] = false;
}

ChildGroups::Registration ChildGroups::Reserve() {
  std::lock_guard<std::mutex> lock(mu_);
  ++starting_;
  return Registration(*this);
}

size_t ChildGroups::KillAll(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  size_t killed = 0;
  for (const auto& [pid, killable] : live_) {
    // The leader is unreaped while killable, so the group id still names this group.
    if (killable && ::kill(-pid, SIGKILL) == 0) ++killed;
  }
  ended_.wait_until(lock, until, [this] { return live_.empty() && starting_ == 0; });
  return killed;
}

ChildGroups& LiveChildGroups() {
  static ChildGroups& groups = *new ChildGroups();
  return groups;
}

}  // namespace sg::process
