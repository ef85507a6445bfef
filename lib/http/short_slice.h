#pragma once

// Internal to lib/http: short turns on a core for the threads that answer clients already
// served. On a machine whose cores are all busy (a flood of new connections, password checks),
// a thread that wakes for a request otherwise waits for the running thread's turn to end, up to
// a scheduler tick, at every hand-off of the request.

namespace sg::http {

/// The slice asked for: the shortest the kernel takes.
inline constexpr unsigned long long kShortSliceNanoseconds = 100'000;

/// Asks the kernel for short slices for the calling thread, its priority kept: a thread with a
/// shorter slice than the running one takes the core as it wakes (Linux 6.12 and later), and
/// gives it back as soon. The thread must mostly wait, or it would only be switched more often.
/// False when the kernel refused; an older kernel takes the request and ignores it.
bool UseShortSlice();

/// The slice of the calling thread, in nanoseconds; 0 when the kernel cannot tell.
unsigned long long CurrentSlice();

}  // namespace sg::http
