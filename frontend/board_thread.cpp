#include "frontend/board_thread.h"

#include "common/services.h"

namespace vesk::frontend {

BoardThread::~BoardThread() { stop(); }

void BoardThread::start(std::function<void()> next_job) {
  job = std::move(next_job);
  {
    std::lock_guard<std::mutex> hold(mutex);
    quit = false;
  }
  // A joinable handle assigned over terminates the process, as it should.
  thread = std::thread(&BoardThread::body, this);
}

void BoardThread::wait() {
  std::unique_lock<std::mutex> hold(mutex);
  condition.wait(hold, [this] { return !busy; });
}

void BoardThread::kick() {
  // Without a worker the frame would be waited for for ever.
  if (!thread.joinable()) fatal("board thread: a frame was asked of a board thread that is not running");
  {
    std::lock_guard<std::mutex> hold(mutex);
    go = true;
    busy = true;
  }
  condition.notify_all();
}

void BoardThread::stop() {
  if (!thread.joinable()) return;
  wait();
  {
    std::lock_guard<std::mutex> hold(mutex);
    quit = true;
  }
  condition.notify_all();
  thread.join();
}

void BoardThread::body() {
  std::unique_lock<std::mutex> hold(mutex);
  for (;;) {
    while (!go) {
      if (quit) return;
      condition.wait(hold);
    }
    // Quit wins over a frame asked for at the same time.
    if (quit) return;
    go = false;
    hold.unlock();
    job();
    hold.lock();
    busy = false;
    hold.unlock();
    condition.notify_all();
    hold.lock();
  }
}

}  // namespace vesk::frontend
