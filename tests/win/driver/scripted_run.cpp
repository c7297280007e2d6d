// Filled scripted updaters for Windows-side tests.
#include "tests/win/driver/scripted_run.h"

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
  return p->Start(u.exe, args, u.dir);
}

}  // namespace wintest
