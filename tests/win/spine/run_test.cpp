// The updater's run end to end with the scripted engine: the command line the engine receives,
// the exit codes of the run's endings and the message boxes of the main flow.
#include <gtest/gtest.h>

#include "tests/win/driver/scripted_run.h"
#include "updater/resources/resource_ids.h"

using velmora::ConfigSlot;
using namespace wintest;

namespace {

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// The line the engine gets for `exe` with the template's option settings.
std::string DefaultSwitches(const std::string& exe) {
  return "/z /noa \"" + exe + "\" /i /nop /nos /u /nom ";
}

std::string Quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(SpineRun, TemplateSettingsGiveTheEngineItsSwitchesAndItsResultIsTheExitCode) {
  ScriptedUpdater u;
  std::string err;
  ASSERT_TRUE(MakeScriptedUpdater(TestName(), {}, "log engine.log\nreturn 7\n", &u, &err)) << err;
  Process p;
  ASSERT_TRUE(StartUpdater(u, "", &p));
  EXPECT_EQ(p.Wait(20000), 7);
  EXPECT_EQ(u.Log(), "cmdline \"" + Quoted(DefaultSwitches(u.exe)) + "\"\nwait 1\nresult 7\n");
}

}  // namespace
