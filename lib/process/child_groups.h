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
        : groups_(other.groups_),
          pid_(std::exchange(other.pid_, 0)),
          starting_(std::exchange(other.starting_, false)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;
    /// Takes the group off the record (or gives up a reservation). Call it once the child has been
    /// reaped, or when starting it failed.
    ~Registration();
    /// Records the group led by `pid`, the child just started for this reservation. After KillAll
    /// the group is killed at once instead: nothing may start once the stop has begun.
    void Attach(pid_t pid);
    /// The group may no longer be killed: call it just before reaping the child, after which its
    /// pid, and so the group's id, may be given to an unrelated process.
    void Release();

   private:
    friend class ChildGroups;
    explicit Registration(ChildGroups& groups) : groups_(groups), starting_(true) {}
    ChildGroups& groups_;
    pid_t pid_ = 0;
    // Reserved before the child was started, and not yet attached to it.
    bool starting_ = false;
  };

  ChildGroups() = default;
  ChildGroups(const ChildGroups&) = delete;
  ChildGroups& operator=(const ChildGroups&) = delete;

  /// Takes a place on record for a child about to be started, so that a KillAll running while it
  /// starts waits for it too: a child started but not yet attached would otherwise be missed by
  /// the wait, and outlive a process that exits right after.
  Registration Reserve();

  /// Sends SIGKILL to every recorded group, and from now on to each group added, then waits until
  /// each has been reaped by the thread that runs it, or until `until`. Gives the number of groups
  /// killed here.
  size_t KillAll(std::chrono::steady_clock::time_point until);

 private:
  // Guards live_, starting_ and closed_.
  std::mutex mu_;
  std::condition_variable ended_;
  // Leader pid -> whether the group may still be killed (false once its reaping has begun).
  std::map<pid_t, bool> live_;
  // Reservations not yet attached to a child.
  size_t starting_ = 0;
  bool closed_ = false;
};

/// The record that process::Run uses unless told otherwise: created on first use, never
/// destroyed.
ChildGroups& LiveChildGroups();

}  // namespace sg::process
