#include "http/work_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sg::http {

WorkQueue::WorkQueue(size_t threads, size_t backlog, int nice)
    : threads_wanted_(std::max<size_t>(threads, 1)), backlog_(backlog), nice_(nice) {
  threads_.reserve(threads_wanted_);
  for (size_t i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkQueue::~WorkQueue() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    left.swap(jobs_);
    wake_.notify_all();
  }
  for (Job& job : left) job(false);
  for (std::thread& t : threads_) t.join();
}

bool WorkQueue::Post(Job job) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // A job a free thread takes at once does not wait, so it takes no place in the backlog.
  if (jobs_.size() + running_ >= threads_wanted_ + backlog_) return false;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

size_t WorkQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void WorkQueue::Loop() {
  if (nice_ != 0) {
    // Linux keeps a nice value per thread; failing to lower the thread's priority changes
    // nothing else.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), now + nice_);
  }
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job(true);
    // The job's captures go before the next one is taken.
    job = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace sg::http
