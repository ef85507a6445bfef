#include "http/short_slice.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace sg::http {
namespace {

// The kernel's struct sched_attr (linux/sched/types.h, whose sched_param clashes with libc's).
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;  // for the fair classes: the slice
  uint64_t sched_deadline;
  uint64_t sched_period;
  uint32_t sched_util_min;
  uint32_t sched_util_max;
};

bool Get(SchedAttr& attr) {
  attr = {};
  return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

}  // namespace

bool UseShortSlice() {
  // Read first: the policy and the nice value go back as they are.
  SchedAttr attr;
  if (!Get(attr)) return false;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = kShortSliceNanoseconds;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

unsigned long long CurrentSlice() {
  SchedAttr attr;
  return Get(attr) ? attr.sched_runtime : 0;
}

}  // namespace sg::http
