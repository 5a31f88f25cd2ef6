#include "shell/backend.h"

#include <utility>

namespace tally::shell {

void Backend::dispatch(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(dispatch_mutex_);
    dispatched_.push_back(std::move(task));
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  if (wake) {
    wake_impl();
  }
}

void Backend::run_dispatched() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(dispatch_mutex_);
      if (dispatched_.empty()) {
        wake_pending_ = false;
        return;
      }
      task = std::move(dispatched_.front());
      dispatched_.pop_front();
    }
    task();
  }
}

}  // namespace tally::shell
