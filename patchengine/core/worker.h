// A second thread for work that can run beside the engine's own, behind a small interface so that
// the portable core names no thread library: the native build starts a std::thread, the engine
// library a Windows thread (the runtime it is linked with has no std::thread). Every failure to
// start one leaves the work to the calling thread, so a platform without any (a null starter)
// gets the same results.
#pragma once

#include <memory>

namespace velmora::engine {

// A task running on its own thread. Destroying it waits for the task to end.
class Worker {
 public:
  virtual ~Worker() = default;
  // True once the task has ended; waits up to `ms` milliseconds for that.
  virtual bool Wait(unsigned ms) noexcept = 0;
};

// What runs on the thread: it must throw nothing.
using WorkerTask = void (*)(void* context) noexcept;

// Starts `task(context)` on another thread; null when none could be started.
using WorkerStarter = std::unique_ptr<Worker> (*)(WorkerTask task, void* context) noexcept;

// The native build's starter (std::thread).
std::unique_ptr<Worker> StartStdThread(WorkerTask task, void* context) noexcept;

}  // namespace velmora::engine
