// The native build's second thread: a std::thread whose end is signalled through a condition
// variable, so that Wait can give up after a while (a std::thread alone can only be joined).
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "patchengine/core/worker.h"

namespace velmora::engine {

namespace {

class StdThreadWorker final : public Worker {
 public:
  StdThreadWorker(WorkerTask task, void* context) : task_(task), context_(context) {}
  ~StdThreadWorker() override {
    if (thread_.joinable()) thread_.join();
  }
  // Throws what std::thread throws when no thread can be made.
  void Start() {
    thread_ = std::thread([this] { Body(); });
  }
  bool Wait(unsigned ms) noexcept override {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
  }

 private:
  void Body() noexcept {
    task_(context_);
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ended_.notify_all();
  }

  WorkerTask task_;
  void* context_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Worker> StartStdThread(WorkerTask task, void* context) noexcept {
  try {
    auto w = std::make_unique<StdThreadWorker>(task, context);
    w->Start();
    return w;
  } catch (...) {
    return nullptr;  // no memory, or no thread: the caller does the work itself
  }
}

}  // namespace velmora::engine
