/*
 * Starts a thread through pthreads so that its stack size can be chosen, handing the body over on
 * the heap and reporting a refusal as an error value.
 */
#include "base/thread.h"

#include <cstring>
#include <memory>

namespace dravik {
namespace {

void* run_body(void* data) {
  // Takes ownership back, so the body is freed when the thread ends.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
  (*body)();
  return nullptr;
}

}  // namespace

void OptionedThread::join() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

Result<OptionedThread> launch_thread(ThreadOptions options, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = 0;
  if (options.stack_bytes != 0)
    failed = pthread_attr_setstacksize(&attributes, options.stack_bytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  OptionedThread thread;
  // The pointer stays owned here until creation succeeds; a refused thread never runs run_body,
  // and the body is then freed on return.
  if (failed == 0) failed = pthread_create(&thread.thread_, &attributes, run_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (failed != 0) return make_error(std::strerror(failed));
  owned.release();  // the thread owns it now
  thread.joinable_ = true;
  return thread;
}

}  // namespace dravik
