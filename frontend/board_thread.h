// One board frame on a worker thread while the frontend's thread draws the
// frame before it: a job, a thread, and go/busy/quit under one mutex and one
// condition variable that serves both directions.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::frontend {

class BoardThread {
 public:
  BoardThread() = default;
  ~BoardThread();
  BoardThread(const BoardThread&) = delete;
  BoardThread& operator=(const BoardThread&) = delete;

  // Replaces the job and starts the worker; a thread still joinable ends the process.
  void start(std::function<void()> next_job);
  // Returns once no frame is asked for or running; at once without a thread.
  void wait();
  // Asks for one frame; the thread must be running (every kick follows a wait).
  void kick();
  // Waits for the frame in progress, then ends the worker. Nothing without a thread.
  void stop();
  bool running() const { return thread.joinable(); }

 private:
  void body();

  std::function<void()> job;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable condition;
  bool go = false;
  bool busy = false;
  bool quit = false;
};

}  // namespace vesk::frontend
