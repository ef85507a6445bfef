#include "http/handoff.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "http/diag.h"

namespace sg::http {

namespace net = boost::asio;

void BlockingCalls::Begin() {
  std::lock_guard lock(mu_);
  ++running_;
}

void BlockingCalls::End() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

void BlockingCalls::WaitUntilNone() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_ == 0; });
}

Awaitable<bool> RunOnOwnThread(const std::function<void()>& call, BlockingCalls& calls) {
  constexpr net::use_awaitable_t<Executor> kUseAwaitable;
  return net::async_initiate<decltype(kUseAwaitable), void(bool)>(
      [call = &call, calls = &calls](auto handler) {
        using Handler = decltype(handler);
        struct State {
          std::optional<Handler> handler;
          std::optional<net::executor_work_guard<Executor>> work;
        };
        auto state = std::make_shared<State>();
        state->work.emplace(net::get_associated_executor(handler));
        state->handler.emplace(std::move(handler));
        // The coroutine resumes on its own executor, never on the handler's thread.
        auto complete = [](State& st, bool ok) {
          auto ex = st.work->get_executor();
          net::post(ex, [h = std::move(*st.handler), ok]() mutable { std::move(h)(ok); });
          st.handler.reset();
          st.work.reset();
        };
        calls->Begin();
        try {
          std::thread([call, calls, state, complete] {
            (*call)();
            complete(*state, true);
            calls->End();
          }).detach();
        } catch (const std::system_error& e) {
          Diag(std::string("cannot start a handler thread: ") + e.what());
          complete(*state, false);
          calls->End();
        }
      },
      kUseAwaitable);
}

}  // namespace sg::http
