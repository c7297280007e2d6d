// The updater's run end to end with the scripted engine: the command line the engine receives,
// the exit codes of the run's endings and the message boxes of the main flow.
#include <gtest/gtest.h>

#include "core/config_block.h"
#include "core/trailer.h"
#include "tests/win/driver/scripted_run.h"

using velmora::ConfigSlot;
using namespace wintest;

namespace {

constexpr DWORD kWait = 20000;
const std::string kLog = "log engine.log\n";

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A started run of a filled scripted updater.
struct UpdaterRun {
  ScriptedUpdater u;
  Process p;
  bool Start(const SlotOverrides& slots, const std::string& script, const std::string& args = "",
             const std::string& name = TestName()) {
    std::string err;
    if (!MakeScriptedUpdater(name, slots, script, &u, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    return StartUpdater(u, args, &p);
  }
  HWND Box(const char* caption) { return WaitForWindow(p.pid(), "#32770", caption); }
  // No "pdl" library file of this run is left behind in its temporary folder.
  std::vector<std::string> LeftOverLibraries() const { return FilesIn(u.temp_dir(), "pdl*"); }
};

struct BoxSeen {
  std::string text;
  std::vector<int> buttons;
};

// Waits for the message box `caption`, reads it and presses `press`.
BoxSeen Answer(UpdaterRun& run, const char* caption, int press) {
  HWND box = run.Box(caption);
  if (!box) {
    ADD_FAILURE() << "no message box \"" << caption << "\"";
    return {};
  }
  BoxSeen seen{MessageBoxText(box), VisibleButtonIds(box)};
  Click(box, press);
  return seen;
}

TEST(SpineRun, TemplateSettingsGiveTheEngineItsSwitchesAndItsResultIsTheExitCode) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({}, kLog + "return 7\n"));
  EXPECT_EQ(run.p.Wait(kWait), 7);
  EXPECT_EQ(run.u.Log(), "cmdline \"" +
                             Escaped("/z /noa \"" + run.u.exe + "\" /i /nop /nos /u /nom ") +
                             "\"\nwait 1\nresult 7\n");
  EXPECT_TRUE(run.LeftOverLibraries().empty());
}

TEST(SpineRun, SettingsReachTheEngineSwitches) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::OptionsOn, "BSTm"},
                         {ConfigSlot::OptionsNotPassed, "CE"},
                         {ConfigSlot::ExtraSwitchR, "1"},
                         {ConfigSlot::DriveSearch, "*"},
                         {ConfigSlot::RebootMode, "d"},
                         {ConfigSlot::NoDelayCopy, "y"}},
                        kLog));
  EXPECT_EQ(run.p.Wait(kWait), 0);
  EXPECT_NE(run.u.Log().find("\\\" /r /b /noi /nop /s /t /nou /m /d** /w2 /nod \"\n"),
            std::string::npos)
      << run.u.Log();
}

TEST(SpineRun, OwnPathReachesTheEngineInTheOemCodePage) {
  UpdaterRun run;
  // 0xE9 (e acute in the ANSI code page) is 0x82 in the OEM one.
  ASSERT_TRUE(run.Start({}, kLog, "", TestName() + "-caf\xE9"));
  EXPECT_EQ(run.p.Wait(kWait), 0);
  EXPECT_NE(run.u.Log().find("-caf\\x82\\\\update.exe\\\""), std::string::npos) << run.u.Log();
}

TEST(SpineRun, EngineResultTwoShowsNoFinalMessage) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::FinalText, "All done"}}, kLog + "return 2\n"));
  EXPECT_EQ(run.p.Wait(kWait), 2);
}

TEST(SpineRun, FinalMessageAfterSuccess) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start(
      {{ConfigSlot::FinalText, "All done"}, {ConfigSlot::FinalCaption, "Finished"}}, kLog));
  const BoxSeen box = Answer(run, "Finished", IDOK);
  EXPECT_EQ(box.text, "All done");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(run.p.Wait(kWait), 0);
}

TEST(SpineRun, IntroCancelledEndsWithOneBeforeTheEngine) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start(
      {{ConfigSlot::IntroText, "Line one\nline two"}, {ConfigSlot::IntroCaption, "Welcome"}},
      kLog));
  const BoxSeen box = Answer(run, "Welcome", IDCANCEL);
  EXPECT_EQ(box.text, "Line one\nline two");
  EXPECT_EQ(box.buttons, (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(run.p.Wait(kWait), 1);
  EXPECT_FALSE(FileExists(run.u.log_path()));
}

TEST(SpineRun, IntroConfirmedRunsTheEngine) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::IntroText, "Go?"}, {ConfigSlot::IntroCaption, "Welcome"}},
                        kLog + "return 3\n"));
  Answer(run, "Welcome", IDOK);
  EXPECT_EQ(run.p.Wait(kWait), 3);
  EXPECT_TRUE(FileExists(run.u.log_path()));
}

// Quiet runs show neither intro nor final message; the exit before any box proves it.
TEST(SpineRun, QuietSwitchSuppressesIntroAndFinal) {
  for (const char* tail : {"-q", "x-q", "/a --quiet"}) {
    UpdaterRun run;
    ASSERT_TRUE(
        run.Start({{ConfigSlot::IntroText, "Go?"}, {ConfigSlot::FinalText, "Done"}}, kLog, tail));
    EXPECT_EQ(run.p.Wait(kWait), 0) << tail;
    EXPECT_TRUE(FileExists(run.u.log_path())) << tail;
  }
}

TEST(SpineRun, UpperCaseQIsNotQuiet) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::IntroText, "Go?"}, {ConfigSlot::IntroCaption, "Hello"}}, kLog,
                        "-Q /q q"));
  Answer(run, "Hello", IDCANCEL);
  EXPECT_EQ(run.p.Wait(kWait), 1);
}

// Files remaining and a stop message: the engine is answered null and stops.
const std::string kStopScript = kLog + "send 26\nsend 6 int 2\nsend 13\nreturn 0\n";

TEST(SpineRun, StopDuringEngineShowsUpdateAbortedAndSkipsReboot) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::FinalText, "Done"}}, kStopScript));
  const BoxSeen box = Answer(run, "", IDOK);
  EXPECT_EQ(box.text, "Update Aborted");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  // No reboot question and no final message follow.
  EXPECT_EQ(run.p.Wait(kWait), 1);
  const std::string log = run.u.Log();
  EXPECT_NE(log.find("answer 13 null\nstopped\nresult 1\n"), std::string::npos) << log;
  EXPECT_TRUE(run.LeftOverLibraries().empty());
}

TEST(SpineRun, RebootWarning) {
  for (const char* mode : {"W", "warn"}) {
    UpdaterRun run;
    ASSERT_TRUE(run.Start({{ConfigSlot::RebootMode, mode}}, kLog + "send 26\nreturn 4\n"));
    const BoxSeen box = Answer(run, "Restart Required", IDOK);
    EXPECT_EQ(box.text,
              "It is necessary for your computer to be rebooted before all changes will take "
              "effect.")
        << mode;
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << mode;
    EXPECT_EQ(run.p.Wait(kWait), 4) << mode;
  }
}

TEST(SpineRun, RebootQuestionAnsweredNo) {
  // Quiet does not suppress the reboot step. (Yes would ask the system to restart.)
  for (const char* mode : {"", "D", "x"}) {
    UpdaterRun run;
    ASSERT_TRUE(run.Start({{ConfigSlot::RebootMode, mode}}, kLog + "send 26\n", "-q"));
    const BoxSeen box = Answer(run, "Reboot", IDNO);
    EXPECT_EQ(box.text,
              "Installation Complete.\r\nNot all changes will take effect until your computer is "
              "rebooted.\r\nOK to reboot your computer?")
        << mode;
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO})) << mode;
    EXPECT_EQ(run.p.Wait(kWait), 0) << mode;
  }
}

TEST(SpineRun, RebootModeIgnoreShowsNothing) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::RebootMode, "i"}}, kLog + "send 26\n"));
  EXPECT_EQ(run.p.Wait(kWait), 0);
}

// A quit message met by the pump between steps: code 0 gives exit code 0, any other its own.
TEST(SpineRun, QuitMessageBetweenStepsGivesItsCode) {
  for (WPARAM code : {WPARAM{0}, WPARAM{5}}) {
    UpdaterRun run;
    ASSERT_TRUE(
        run.Start({{ConfigSlot::IntroText, "Go?"}, {ConfigSlot::IntroCaption, "Hi"}}, kLog));
    ASSERT_TRUE(run.Box("Hi"));
    // The intro's modal loop leaves on the quit message and the next pump meets it.
    PostThreadMessageA(run.p.tid(), WM_QUIT, code, 0);
    EXPECT_EQ(run.p.Wait(kWait), static_cast<long>(code));
    EXPECT_FALSE(FileExists(run.u.log_path()));
  }
}

TEST(SpineRun, MainWindowClosedBeforeTheEngineEndsWithZero) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start({{ConfigSlot::Background, "blue"},
                         {ConfigSlot::IntroText, "Go?"},
                         {ConfigSlot::IntroCaption, "Hi"}},
                        kLog));
  ASSERT_TRUE(run.Box("Hi"));
  HWND main = WaitForWindow(run.p.pid(), nullptr, "Velmora Binary Update System");
  ASSERT_TRUE(main);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.p.Wait(kWait), 0);
  EXPECT_FALSE(FileExists(run.u.log_path()));
}

// Writes the marker text and `texts` raw into the block of a copy of the scripted updater.
bool MakeRawBlock(const ScriptedUpdater& u, const std::vector<std::string>& texts,
                  const std::string& script) {
  std::string exe;
  if (!ReadWholeFile(BinDir() + "updater-scripted.exe", &exe)) return false;
  auto bytes = std::span(reinterpret_cast<std::uint8_t*>(exe.data()), exe.size());
  const auto at = velmora::FindConfigBlock(bytes);
  if (!at) return false;
  std::size_t pos = *at + 5;
  for (std::size_t i = 0; i < velmora::kBlockAreaSize - 5; ++i) exe[*at + 5 + i] = 'z';
  for (const auto& t : texts) {
    exe.replace(pos, t.size() + 1, t + '\0');
    pos += t.size() + 1;
  }
  const auto trailer = velmora::MakeTrailer(static_cast<std::uint32_t>(exe.size()));
  exe += script;
  exe.append(trailer.begin(), trailer.end());
  return WriteWholeFile(u.exe, exe);
}

TEST(SpineRun, RejectedBlockEndsWithZeroBeforeAnything) {
  // 5 + 31 + 2019 = 2055 bytes: one over. The final NUL is the area's last byte but two.
  std::vector<std::string> over(31, "");
  over[11] = std::string(2019, 'a');  // an intro that must never show
  std::vector<std::string> past(1, std::string(velmora::kBlockAreaSize, 'a'));
  for (const auto& texts : {over, past}) {
    ScriptedUpdater u;
    u.dir = ScratchDir(TestName());
    u.exe = u.dir + "update.exe";
    ASSERT_TRUE(MakeRawBlock(u, texts.size() == 1 ? std::vector<std::string>{} : texts,
                             kLog + "return 9\n"));
    Process p;
    ASSERT_TRUE(StartUpdater(u, "", &p));
    EXPECT_EQ(p.Wait(kWait), 0);
    EXPECT_FALSE(FileExists(u.log_path()));
  }
}

TEST(SpineRun, BlockOfExactly2054BytesIsAccepted) {
  std::vector<std::string> texts(31, "");
  texts[14] = "y";                     // NoLocate
  texts[12] = std::string(2017, 'a');  // 5 + 31 + 1 + 2017 = 2054
  ScriptedUpdater u;
  u.dir = ScratchDir(TestName());
  u.exe = u.dir + "update.exe";
  ASSERT_TRUE(MakeRawBlock(u, texts, kLog + "return 9\n"));
  Process p;
  ASSERT_TRUE(StartUpdater(u, "", &p));
  EXPECT_EQ(p.Wait(kWait), 9);
}

}  // namespace
