// The engine library's second thread: a Windows thread, as the runtime the library is linked with
// has no std::thread (see worker.h).
#include <windows.h>

#include <new>

#include "patchengine/core/worker.h"
#include "patchengine/dll/win32_fs.h"

namespace velmora::fs {

namespace {

class Win32Worker final : public engine::Worker {
 public:
  Win32Worker(engine::WorkerTask task, void* context) : task_(task), context_(context) {}
  ~Win32Worker() override {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  bool Start() {
    thread_ = CreateThread(nullptr, 0, &Entry, this, 0, nullptr);
    return thread_ != nullptr;
  }
  bool Wait(unsigned ms) noexcept override {
    return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
  }

 private:
  static DWORD WINAPI Entry(void* self) {
    auto* w = static_cast<Win32Worker*>(self);
    w->task_(w->context_);
    return 0;
  }

  engine::WorkerTask task_;
  void* context_;
  HANDLE thread_ = nullptr;
};

}  // namespace

std::unique_ptr<engine::Worker> StartWin32Thread(engine::WorkerTask task, void* context) noexcept {
  auto w = std::unique_ptr<Win32Worker>(new (std::nothrow) Win32Worker(task, context));
  if (!w || !w->Start()) return nullptr;  // the caller does the work itself
  return w;
}

}  // namespace velmora::fs
