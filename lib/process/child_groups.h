#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace sg::process {

/// The process groups of the programs running now, each led by a child not yet reaped, so that a
/// stopping service can end them all before it exits: a program left behind is reparented to init
/// and, outside a service manager, nothing would ever end it.
/// Thread safety: every member may be called from any thread.
class ChildGroups {
 public:
  /// Keeps one group on record for as long as it lives; move-only.
  class Registration {
   public:
    Registration(Registration&& other) noexcept
        : groups_(other.groups_), pid_(std::exchange(other.pid_, 0)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;
    /// Takes the group off the record. Call it once the child has been reaped.
    ~Registration();
    /// The group may no longer be killed: call it just before reaping the child, after which its
    /// pid, and so the group's id, may be given to an unrelated process.
    void Release();

   private:
    friend class ChildGroups;
    Registration(ChildGroups& groups, pid_t pid) : groups_(groups), pid_(pid) {}
    ChildGroups& groups_;
    pid_t pid_;
  };

  ChildGroups() = default;
  ChildGroups(const ChildGroups&) = delete;
  ChildGroups& operator=(const ChildGroups&) = delete;

  /// Records the group led by `pid`, a child of this process that is not yet reaped. After
  /// KillAll the group is killed at once instead: nothing may start once the stop has begun.
  Registration Add(pid_t pid);

  /// Sends SIGKILL to every recorded group, and from now on to each group added, then waits until
  /// each has been reaped by the thread that runs it, or until `until`. Gives the number of groups
  /// killed here.
  size_t KillAll(std::chrono::steady_clock::time_point until);

 private:
  // Guards live_ and closed_.
  std::mutex mu_;
  std::condition_variable ended_;
  // Leader pid -> whether the group may still be killed (false once its reaping has begun).
  std::map<pid_t, bool> live_;
  bool closed_ = false;
};

/// The record that process::Run uses unless told otherwise: created on first use, never
/// destroyed.
ChildGroups& LiveChildGroups();

}  // namespace sg::process
