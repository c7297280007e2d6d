// Filled scripted updaters for Windows-side tests.
#include "tests/win/driver/scripted_run.h"

#include <windows.h>

namespace wintest {

std::string ScriptedUpdater::Log() const {
  std::string text;
  ReadWholeFile(log_path(), &text);
  return text;
}

bool MakeScriptedUpdater(const std::string& test_name, const SlotOverrides& slots,
                         const std::string& script, ScriptedUpdater* out, std::string* err,
                         const std::string& template_name) {
  out->dir = ScratchDir(test_name);
  out->exe = out->dir + "update.exe";
  return MakeFilledUpdater(BinDir() + template_name, slots, script, out->exe, err);
}

bool StartUpdater(const ScriptedUpdater& u, const std::string& args, Process* p) {
  // A temporary folder of the run's own, inherited through the environment, so that what the
  // updater leaves there can be checked while other tests run side by side.
  const std::string temp = u.temp_dir();
  CreateDirectoryA(temp.c_str(), nullptr);
  SetEnvironmentVariableA("TMP", temp.c_str());
  SetEnvironmentVariableA("TEMP", temp.c_str());
  return p->Start(u.exe, args, u.dir);
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

}  // namespace wintest
