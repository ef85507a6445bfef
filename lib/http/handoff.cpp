/*
 * Moves blocking handler calls off the I/O threads and back again. Each entry point wraps a call
 * in an Asio completion, runs it on a parked thread or on a WorkQueue thread, and posts the
 * outcome to the awaiting coroutine's own executor. BlockingCalls counts each call from Begin to
 * End under its mutex, so WaitUntilNone lets an owner wait until none is left.
 */
#include "http/handoff.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/parked_threads.h"
#include "http/diag.h"
#include "http/short_slice.h"

namespace sg::http {

namespace net = boost::asio;

void BlockingCalls::Begin() {
  std::lock_guard lock(mu_);
  ++running_;
}

void BlockingCalls::End() {
  std::lock_guard lock(mu_);
  --running_;
  // Wakes every waiter; each rechecks running_ under the lock, so a wake-up before zero simply
  // waits again.
  cv_.notify_all();
}

void BlockingCalls::WaitUntilNone() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_ == 0; });
}

Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls) {
  constexpr net::use_awaitable_t<Executor> kUseAwaitable;
  // async_initiate turns the callback into an awaitable: the lambda receives the coroutine's
  // completion handler, and invoking that handler with a bool resumes the coroutine with that
  // value.
  return net::async_initiate<decltype(kUseAwaitable), void(bool)>(
      [call = &call, calls = &calls](auto handler) {
        using Handler = decltype(handler);
        // Shared with the thread's closure, so the handler and work guard live until complete
        // runs; optional lets complete move them out and reset them.
        struct State {
          std::optional<Handler> handler;
          std::optional<net::executor_work_guard<Executor>> work;
        };
        auto state = std::make_shared<State>();
        // The work guard keeps the coroutine's io_context from running out of work while the call
        // is away on another thread.
        state->work.emplace(net::get_associated_executor(handler));
        state->handler.emplace(std::move(handler));
        // The coroutine resumes on its own executor, never on the handler's thread.
        auto complete = [](State& st, bool ok) {
          auto ex = st.work->get_executor();
          net::post(ex, [h = std::move(*st.handler), ok]() mutable { std::move(h)(ok); });
          // The handler was already moved into the posted closure; the guard is dropped only after
          // the post, so the context still has work when the resume is queued.
          st.handler.reset();
          st.work.reset();
        };
        // Counted before the thread can start, so WaitUntilNone cannot see zero while this call is
        // pending.
        calls->Begin();
        // A parked thread when there is one: starting a thread per request costs more than the
        // rest of a small scrape's own work.
        const bool started = ParkedThreads::Shared().Run([call, calls, state, complete] {
          // A scrape's thread mostly waits (for its command, its daemon), then must be quick.
          thread_local const bool short_slice = UseShortSlice();
          // The initializer runs once per thread, the first time that thread gets here; the cast
          // only marks the value as used.
          static_cast<void>(short_slice);
          (*call)();
          complete(*state, true);
          // End follows complete, so by the time the count drops the resume is already posted.
          calls->End();
        });
        // No thread ran the closure, so it completes here with false and call never runs.
        if (!started) {
          Diag("cannot start a handler thread");
          complete(*state, false);
          calls->End();
        }
      },
      kUseAwaitable);
}

}  // namespace sg::http

namespace sg::http {

Awaitable<Queued> RunQueued(const std::function<void()>& call, const std::function<bool()>& gone,
                            WorkQueue& queue, BlockingCalls& calls) {
  constexpr net::use_awaitable_t<Executor> kUseAwaitable;
  return net::async_initiate<decltype(kUseAwaitable), void(Queued)>(
      [call = &call, gone = &gone, queue = &queue, calls = &calls](auto handler) {
        using Handler = decltype(handler);
        struct State {
          std::optional<Handler> handler;
          std::optional<net::executor_work_guard<Executor>> work;
        };
        auto state = std::make_shared<State>();
        state->work.emplace(net::get_associated_executor(handler));
        state->handler.emplace(std::move(handler));
        auto complete = [](State& st, Queued outcome) {
          auto ex = st.work->get_executor();
          net::post(ex, [h = std::move(*st.handler), outcome]() mutable { std::move(h)(outcome); });
          st.handler.reset();
          st.work.reset();
        };
        calls->Begin();
        // The queue passes run false when it will not run the item; gone is asked on the queue's
        // thread just before the call.
        const bool queued = queue->Post([call, gone, calls, state, complete](bool run) {
          Queued outcome = Queued::kGone;
          if (run && !(*gone)()) {
            (*call)();
            outcome = Queued::kRan;
          }
          complete(*state, outcome);
          calls->End();
        });
        // Post refused the item, so no callback will come; the result is completed here as kFull.
        if (!queued) {
          complete(*state, Queued::kFull);
          calls->End();
        }
      },
      kUseAwaitable);
}

}  // namespace sg::http
