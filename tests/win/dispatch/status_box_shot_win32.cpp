// Makes the updater copy that the status box screenshot shows: a scripted engine that announces
// three files, finishes the first, stops two thirds into the second and holds there until a file
// named "go" appears in its folder. Prints the copy's Windows path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/win/driver/scripted_run.h"

int main() {
  const std::string script =
      "log engine.log\n"
      "send 12 text \"\"\n"
      "send 12 text \"Velmora Patch Engine\\nAcme Ledger 7.2 Service Pack 1\\n\"\n"
      "send 12 text \"Updating the installed files\\n\"\n"
      "send 6 int 3\n"
      "send 7 text \"LEDGER.DLL\"\n"
      "send 5 int 32768\n"
      "send 8\n"
      "send 7 text \"LEDGER.EXE\"\n"
      "send 5 int 21299\n"
      "until-file go 60000\n"
      "return 0\n";
  wintest::ScriptedUpdater u;
  std::string err;
  const wintest::SlotOverrides slots = {{velmora::ConfigSlot::IntroText, ""},
                                        {velmora::ConfigSlot::FinalText, ""},
                                        {velmora::ConfigSlot::RebootMode, "I"}};
  if (!wintest::MakeScriptedUpdater("StatusBoxShot", slots, script, &u, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", u.exe.c_str());
  return 0;
}
