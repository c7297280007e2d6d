// tessan32.dll: the patch engine as the updater carries it. The entry turns the updater's OEM
// command line into the apply core's terms, runs the core over the Windows file system, and
// forwards the core's messages to the updater's callback in the payload forms that callback
// expects (writable OEM texts, pointers to numbers, a pair of text pointers).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/engine_api.h"
#include "patchengine/core/engine.h"
#include "patchengine/dll/win32_fs.h"

namespace {

using velmora::engine::Message;
namespace eng = velmora::engine;

constexpr std::size_t kMaxAnswer = 4096;

std::string OemToAnsi(std::string s) {
  if (!s.empty()) OemToCharBuffA(s.data(), s.data(), DWORD(s.size()));
  return s;
}

class CallbackMessenger : public eng::Messenger {
 public:
  explicit CallbackMessenger(EngineCallbackFn cb) : cb_(cb) {}

  bool Send(const Message& m, std::string* answer) override {
    void* payload = nullptr;
    std::vector<char> a, b;
    char* pair[2] = {nullptr, nullptr};
    std::int32_t number = m.number;
    switch (m.id) {
      case eng::kMsgFileProgress:
      case eng::kMsgFileCount:
        payload = &number;
        break;
      case eng::kMsgConfirmLocation:
        a = Writable(m.text);
        b = Writable(m.text2);
        pair[0] = a.data();
        pair[1] = b.data();
        payload = pair;
        break;
      case eng::kMsgFindSystem:
        a = Writable(m.text);
        b = Writable(m.text2);
        a.insert(a.end(), b.begin(), b.end());  // two texts, one behind the other
        payload = a.data();
        break;
      case eng::kMsgFileEnd:
      case eng::kMsgPassword:
      case eng::kMsgBadPassword:
      case eng::kMsgIdle:
      case eng::kMsgSearching:
        break;
      default:
        a = Writable(m.text);
        payload = a.data();
        break;
    }
    const char* reply = cb_(m.id, payload);
    if (!reply) return false;
    answer->assign(reply, strnlen(reply, kMaxAnswer));
    // The first, empty title text asks whether texts should come in the ANSI code page.
    if (m.id == eng::kMsgTitle && first_title_) {
      first_title_ = false;
      ansi_ = *answer == "ANSI";
    }
    // A directory picked in answer to a find request comes as the updater's open-file dialog gave
    // it, in the ANSI code page (the updater converts neither way), so it is taken as it is.
    return true;
  }

 private:
  // The engine's texts are ANSI (file names as Windows gives them); the updater reads OEM unless
  // it asked for ANSI.
  std::vector<char> Writable(const std::string& text) const {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    if (!ansi_ && buf.size() > 1) CharToOemBuffA(buf.data(), buf.data(), DWORD(buf.size() - 1));
    return buf;
  }

  EngineCallbackFn cb_;
  bool first_title_ = true;
  bool ansi_ = false;
};

// One apply at a time per process: the wait flag says whether a second caller waits its turn.
SRWLOCK g_lock = SRWLOCK_INIT;
volatile DWORD g_owner = 0;

}  // namespace

extern "C" std::int32_t WINAPI VelmoraApply32(const char* command_line, EngineCallbackFn callback,
                                              std::int32_t wait) {
  using velmora::patch::Result;
  using velmora::patch::ResultCode;
  if (!command_line || !callback) return ResultCode(Result::kBadCommandLine);
  // A call from inside the callback would wait for itself.
  if (g_owner == GetCurrentThreadId()) return ResultCode(Result::kBusy);
  if (wait) {
    AcquireSRWLockExclusive(&g_lock);
  } else if (!TryAcquireSRWLockExclusive(&g_lock)) {
    return ResultCode(Result::kBusy);
  }
  g_owner = GetCurrentThreadId();
  std::int32_t result;
  try {
    const std::string line = OemToAnsi(std::string(command_line, strnlen(command_line, 65536)));
    CallbackMessenger messenger(callback);
    velmora::fs::Win32FileSystem fs;
    const velmora::engine::SearchPlaces places = velmora::fs::Win32SearchPlaces();
    result = ResultCode(velmora::engine::RunEngine(line, messenger, fs, places));
  } catch (const std::bad_alloc&) {
    result = ResultCode(Result::kInternal);
  } catch (...) {
    result = ResultCode(Result::kInternal);
  }
  g_owner = 0;
  ReleaseSRWLockExclusive(&g_lock);
  return result;
}
