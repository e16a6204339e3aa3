#pragma once
// Keeps the shared I/O thread busy until released, so what arrives meanwhile stays unread.
#include <future>

#include "io_inf/io_thread.h"

class IoThreadHold {
 public:
  IoThreadHold() {
    std::promise<void> held;
    IoThread::shared().post([&held, released = release_.get_future().share()] {
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
  }
  ~IoThreadHold() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};
