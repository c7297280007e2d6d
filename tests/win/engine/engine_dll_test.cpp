// tessan32.dll under Wine with real directories: loaded as the updater loads it (by ordinal 1) and
// called with a test callback. A multi-file apply and its messages, a stop in the middle, a file
// held open by another process, a crash of the applying process between two files and during the
// commit, the search switches, a protected patch, and bad input.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_api.h"
#include "tests/win/driver/fixture.h"
#include "win_patch.h"

namespace enginewin {
namespace {

struct Seen {
  std::int32_t id;
  std::string text, text2;
  std::int32_t number;
};

// The callback's state: what arrived, and how to answer.
std::vector<Seen> g_seen;
std::function<std::optional<std::string>(std::int32_t id, std::size_t index)> g_script;
char g_answer[512];
PatchEngineEntry g_entry = nullptr;

char* WINAPI RecordingCallback(std::int32_t id, void* payload) {
  Seen s{id, "", "", 0};
  if (id == 5 || id == 6) s.number = *static_cast<std::int32_t*>(payload);
  if (id == 19) {
    char** pair = static_cast<char**>(payload);
    s.text = pair[0];
    s.text2 = pair[1];
  } else if (id == 20) {
    const char* p = static_cast<const char*>(payload);
    s.text = p;
    s.text2 = p + std::strlen(p) + 1;
  } else if (payload && id != 5 && id != 6) {
    s.text = static_cast<const char*>(payload);
  }
  g_seen.push_back(s);
  std::optional<std::string> a = std::string(id == 6 ? "COMBINE" : "");
  if (g_script) a = g_script(id, g_seen.size() - 1);
  if (!a) return nullptr;
  lstrcpynA(g_answer, a->c_str(), sizeof g_answer);
  return g_answer;
}

std::size_t Count(std::int32_t id) {
  std::size_t n = 0;
  for (const auto& s : g_seen) n += s.id == id;
  return n;
}

std::string Texts(std::int32_t id) {
  std::string out;
  for (const auto& s : g_seen)
    if (s.id == id) out += s.text + "|";
  return out;
}

const Files kOld = {
    {"app.exe", "MZ old program " + std::string(20000, 'o')},
    {"readme.txt", "old readme\r\n"},
    {"same.txt", "unchanged"},
    {"gone.dll", "to be deleted"},
    {"lib/", ""},
    {"lib/util.dll", "old util"},
    {"obsolete/", ""},
};

Files NewTree() {
  Files t = kOld;
  t["app.exe"] = "MZ new program " + std::string(20000, 'n');
  t["readme.txt"] = "new readme\r\n";
  t.erase("gone.dll");
  t["lib/util.dll"] = "new util, longer";
  t["plugins/"] = "";
  t["plugins/p.dll"] = "plugin";
  t.erase("obsolete/");
  return t;
}

class EngineDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HMODULE dll = LoadLibraryA(TessanPath().c_str());
    ASSERT_NE(dll, nullptr) << TessanPath();
    g_entry = reinterpret_cast<PatchEngineEntry>(
        reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(1))));
    ASSERT_NE(g_entry, nullptr);
    // Exported by ordinal only.
    EXPECT_EQ(GetProcAddress(dll, "VelmoraApply32"), nullptr);
  }
  void SetUp() override {
    g_seen.clear();
    g_script = nullptr;
    dir_ = wintest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    app_ = dir_ + "app\\";
    exe_ = dir_ + "patch.exe";
    ASSERT_TRUE(CreateDirectoryA(app_.c_str(), nullptr));
  }
  void Prepare(const Files& old_tree, const Files& new_tree, const std::string& pw = "") {
    ASSERT_TRUE(WriteTree(app_, old_tree));
    ASSERT_TRUE(WritePatchExe(exe_, old_tree, new_tree, pw));
  }
  std::string Line(const std::string& target, const std::string& switches = "") const {
    std::string l = "/z /noa \"" + exe_ + "\" ";
    if (!target.empty()) l += "\"" + target + "\" ";
    return l + switches;
  }
  std::int32_t Run(const std::string& line) {
    g_seen.clear();
    return g_entry(line.c_str(), RecordingCallback, 1);
  }
  std::string dir_, app_, exe_;
};

TEST_F(EngineDll, AppliesAMultiFilePatch) {
  Prepare(kOld, NewTree());
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_EQ(ReadTree(app_), NewTree());
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].id, 12);
  EXPECT_EQ(g_seen[0].text, "");
  EXPECT_EQ(g_seen[1].id, 12);
  EXPECT_NE(g_seen[1].text.find('\n'), std::string::npos);  // title lines
  ASSERT_EQ(Count(6), 1u);
  for (const auto& s : g_seen) {
    if (s.id == 6) {
      EXPECT_EQ(s.number, 5);
    }
  }
  EXPECT_EQ(Count(7), 5u);
  EXPECT_EQ(Count(8), 5u);
  EXPECT_GT(Count(21), 0u);
  EXPECT_EQ(Count(4), 0u);
  EXPECT_EQ(Count(26), 0u);
  EXPECT_NE(Texts(7).find("lib\\util.dll"), std::string::npos);
}

TEST_F(EngineDll, RunningTwiceChangesNothing) {
  Prepare(kOld, NewTree());
  ASSERT_EQ(Run(Line(app_)), 0);
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_EQ(ReadTree(app_), NewTree());
  EXPECT_EQ(Count(8), 5u);
}

// A folder of the installation that the engine has checked stays its own until the run ends: in
// the pauses between two operations (here: each file name shown) it cannot be moved away, so it
// cannot be replaced by a link between the check and a later use.
TEST_F(EngineDll, ACheckedFolderCannotBeMovedAwayWhileTheUpdateRuns) {
  Files old_tree = kOld, new_tree = NewTree();
  old_tree["lib/deep/"] = "";
  old_tree["lib/deep/d.txt"] = "deep old";
  new_tree["lib/deep/"] = "";
  new_tree["lib/deep/d.txt"] = "deep new";
  Prepare(old_tree, new_tree);
  const std::string lib = app_ + "lib", deep = app_ + "lib\\deep";
  std::vector<std::string> moved;
  int tries = 0;
  g_script = [&](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 7) {
      for (const std::string& d : {lib, deep}) {
        ++tries;
        if (MoveFileExA(d.c_str(), (d + "-moved").c_str(), 0)) {
          moved.push_back(d);
          MoveFileExA((d + "-moved").c_str(), d.c_str(), 0);  // back, for the run to go on
        }
      }
    }
    return std::string(id == 6 ? "COMBINE" : "");
  };
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_GT(tries, 0);
  EXPECT_TRUE(moved.empty()) << moved.front() << " was moved during the run";
  EXPECT_EQ(ReadTree(app_), new_tree);
  // Once the run is over the folders are the user's again.
  ASSERT_TRUE(MoveFileExA(lib.c_str(), (lib + "-moved").c_str(), 0));
  EXPECT_TRUE(MoveFileExA((lib + "-moved").c_str(), lib.c_str(), 0));
}

TEST_F(EngineDll, NoTitleTextsWithNom) {
  Prepare(kOld, NewTree());
  ASSERT_EQ(Run(Line(app_, "/nom ")), 0);
  EXPECT_EQ(Count(12), 1u);
}

TEST_F(EngineDll, AStopInTheMiddleLeavesTheTreeByteIdentical) {
  Prepare(kOld, NewTree());
  // Null to the second end-of-file message; then, in another run, to the first poll after the
  // last file, when the originals are being moved.
  for (int variant = 0; variant < 2; ++variant) {
    int ends = 0;
    bool all_done = false;
    g_script = [&](std::int32_t id, std::size_t) -> std::optional<std::string> {
      if (id == 8 && ++ends == (variant == 0 ? 2 : 5)) {
        if (variant == 0) return std::nullopt;
        all_done = true;
      }
      if (id == 21 && all_done) return std::nullopt;
      return std::string(id == 6 ? "COMBINE" : "");
    };
    EXPECT_EQ(Run(Line(app_)), 1) << variant;
    EXPECT_EQ(ReadTree(app_), kOld) << variant;
    EXPECT_EQ(g_seen.back().id, variant == 0 ? 8 : 21) << "nothing follows a null answer";
  }
}

// ---------------------------------------------------------------- other processes

struct Child {
  PROCESS_INFORMATION pi{};
  bool Start(const std::string& command) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = command;
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi) != 0;
  }
  DWORD Wait(DWORD ms = 20000) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Child() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 0);
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

std::string Host() {
  // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string&& here.
  std::string quoted = "\"";
  quoted += wintest::BinDir();
  quoted += "engine_host.exe\"";
  return quoted;
}

bool WaitForFile(const std::string& path, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 20) {
    if (wintest::FileExists(path)) return true;
    Sleep(20);
  }
  return false;
}

// The restart moves the system holds for paths under `dir`; they are removed again, so that a
// later restart of the test prefix does not carry them out.
std::wstring TakePendingMoves(const std::string& dir) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return L"";
  DWORD type = 0, size = 0;
  std::wstring found;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
          ERROR_SUCCESS &&
      size > 0) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                     reinterpret_cast<BYTE*>(buf.data()), &size);
    std::wstring wdir(dir.begin(), dir.end());
    const std::wstring leaf = wdir.substr(wdir.find(L"test-scratch"));
    std::vector<std::wstring> items, kept;
    for (const wchar_t* p = buf.data(); p < buf.data() + size / sizeof(wchar_t);
         p += std::wcslen(p) + 1)
      items.emplace_back(p);
    for (std::size_t i = 0; i + 1 < items.size() || i < items.size(); i += 2) {
      const std::wstring& from = items[i];
      const std::wstring to = i + 1 < items.size() ? items[i + 1] : L"";
      if (from.find(leaf) != std::wstring::npos || to.find(leaf) != std::wstring::npos) {
        found += from + L" -> " + to + L"\n";
      } else {
        kept.push_back(from);
        kept.push_back(to);
      }
    }
    std::wstring rest;
    for (const auto& k : kept) rest += k + L'\0';
    rest += L'\0';
    if (kept.empty())
      RegDeleteValueW(key, L"PendingFileRenameOperations");
    else
      RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(rest.data()),
                     DWORD(rest.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return found;
}

TEST_F(EngineDll, AFileHeldOpenByAnotherProcessIsReplacedAtRestart) {
  Prepare(kOld, NewTree());
  const std::string ready = dir_ + "held";
  Child holder;
  ASSERT_TRUE(holder.Start(Host() + " hold \"" + app_ + "app.exe\" \"" + ready + "\""));
  ASSERT_TRUE(WaitForFile(ready, 15000));

  // With "/nod" a file in use is an error, and nothing changes.
  EXPECT_EQ(Run(Line(app_, "/nod ")), 17);
  EXPECT_EQ(ReadTree(app_), kOld);
  EXPECT_EQ(Count(4), 1u);
  EXPECT_EQ(Count(26), 0u);

  EXPECT_EQ(Run(Line(app_, "/nod /w2 ")), 16384) << Texts(4);
  EXPECT_EQ(Count(26), 1u);
  EXPECT_EQ(g_seen.back().id, 26);
  const std::wstring moves = TakePendingMoves(dir_);
  EXPECT_NE(moves.find(L".velmora-work\\new\\app.exe"), std::wstring::npos);
  // Everything else is in place; the held file waits, its new content in the working folder.
  Files expect = NewTree();
  expect["app.exe"] = kOld.at("app.exe");
  expect[".velmora-work/"] = "";
  expect[".velmora-work/new/"] = "";
  expect[".velmora-work/new/app.exe"] = NewTree().at("app.exe");
  EXPECT_EQ(ReadTree(app_), expect);
}

TEST_F(EngineDll, ACrashBetweenTwoFilesIsUndoneByTheNextRun) {
  Prepare(kOld, NewTree());
  const std::string line_file = dir_ + "line.txt";
  ASSERT_TRUE(wintest::WriteWholeFile(line_file, Line(app_)));
  Child crashing;
  ASSERT_TRUE(
      crashing.Start(Host() + " apply \"" + TessanPath() + "\" \"" + line_file + "\" file7:2"));
  ASSERT_EQ(crashing.Wait(), 99u);
  EXPECT_TRUE(wintest::FileExists(app_ + ".velmora-journal"));

  // The next run finds the journal, undoes the interrupted run and applies the patch.
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_NE(Texts(1).find("interrupted"), std::string::npos);
  EXPECT_EQ(ReadTree(app_), NewTree());
}

TEST_F(EngineDll, ACrashWhileOriginalsAreMovedIsRolledBack) {
  Prepare(kOld, NewTree());
  const std::string line_file = dir_ + "line.txt";
  ASSERT_TRUE(wintest::WriteWholeFile(line_file, Line(app_)));
  Child crashing;
  ASSERT_TRUE(crashing.Start(Host() + " apply \"" + TessanPath() + "\" \"" + line_file +
                             "\" commit:" + app_));
  ASSERT_EQ(crashing.Wait(), 98u);
  EXPECT_TRUE(wintest::FileExists(app_ + ".velmora-work\\old\\app.exe"));
  // Stopped at once after recovering (null to the file count): the old version is back whole.
  g_script = [](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 6) return std::nullopt;
    return std::string();
  };
  EXPECT_EQ(Run(Line(app_)), 1);
  EXPECT_EQ(ReadTree(app_), kOld);
}

// Files of the user's beside the installed ones, named as earlier engines named their staged
// copies and kept originals, are neither overwritten nor removed: not by a run that is killed
// while originals are moved, not by the next run that undoes it, not by the apply that follows.
TEST_F(EngineDll, TheUsersFilesBesideTheInstalledOnesSurviveACrashAndTheRecovery) {
  const Files mine = {{"readme.txt.vnew", "my draft"},
                      {"readme.txt.vold", "my old copy"},
                      {"app.exe.vold", "mine"},
                      {"lib/util.dll.vnew", "my build"}};
  Prepare(kOld, NewTree());
  ASSERT_TRUE(WriteTree(app_, mine));
  const std::string line_file = dir_ + "line.txt";
  ASSERT_TRUE(wintest::WriteWholeFile(line_file, Line(app_)));
  Child crashing;
  ASSERT_TRUE(crashing.Start(Host() + " apply \"" + TessanPath() + "\" \"" + line_file +
                             "\" commit:" + app_));
  ASSERT_EQ(crashing.Wait(), 98u);
  g_script = [](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 6) return std::nullopt;
    return std::string();
  };
  EXPECT_EQ(Run(Line(app_)), 1);
  Files expect = kOld;
  expect.insert(mine.begin(), mine.end());
  EXPECT_EQ(ReadTree(app_), expect);
  g_script = nullptr;
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  expect = NewTree();
  expect.insert(mine.begin(), mine.end());
  EXPECT_EQ(ReadTree(app_), expect);
}

// A stored entry that claims far more than it holds (more than a 32-bit process can have, and
// more than its size type can count) is refused as a bad delta, without the run taking memory for
// the claim.
TEST_F(EngineDll, ASizeThePatchClaimsIsNeverAllocated) {
  for (const std::uint64_t claim : {std::uint64_t(3) << 29, std::uint64_t(40) << 30}) {
    ASSERT_TRUE(WriteTree(app_, kOld));
    ASSERT_TRUE(WriteDataExe(exe_, PatchDataClaiming("big.bin", claim, "0123456789")));
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    EXPECT_EQ(Run(Line(app_)), 14) << claim << ": " << Texts(4);
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    EXPECT_LT(after.PeakWorkingSetSize, before.PeakWorkingSetSize + (64u << 20)) << claim;
    EXPECT_NE(Texts(4).find("big.bin cannot be decoded"), std::string::npos) << Texts(4);
    EXPECT_EQ(ReadTree(app_), kOld) << claim;
  }
}

// ---------------------------------------------------------------- locating

TEST_F(EngineDll, SubdirSearchFindsTheSystemInASubdirectory) {
  ASSERT_TRUE(WritePatchExe(exe_, kOld, NewTree()));
  const std::string deep = app_ + "vendor\\product\\";
  ASSERT_TRUE(WriteTree(app_, {{"vendor/", ""}, {"vendor/product/", ""}, {"other/", ""}}));
  ASSERT_TRUE(WriteTree(deep, kOld));
  ASSERT_EQ(Run(Line(app_, "/s ")), 0) << Texts(4);
  EXPECT_EQ(ReadTree(deep), NewTree());
  EXPECT_NE(Texts(1).find("vendor\\product"), std::string::npos);
}

TEST_F(EngineDll, PathSearchFindsTheSystemOnThePath) {
  ASSERT_TRUE(WritePatchExe(exe_, kOld, NewTree()));
  const std::string installed = dir_ + "installed";
  ASSERT_TRUE(CreateDirectoryA(installed.c_str(), nullptr));
  ASSERT_TRUE(WriteTree(installed + "\\", kOld));
  char old_path[8192] = "";
  GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  SetEnvironmentVariableA("PATH",
                          (std::string(old_path) + ";" + dir_ + "nowhere;" + installed).c_str());
  // No directory on the line, confirm on: the found place is offered first.
  std::string offered;
  g_script = [&](std::int32_t id, std::size_t i) -> std::optional<std::string> {
    if (id == 19) offered = g_seen[i].text2;
    return std::string(id == 6 ? "COMBINE" : id == 19 ? "Y" : "");
  };
  const std::int32_t r = Run(Line("", "/p /c "));
  SetEnvironmentVariableA("PATH", old_path);
  ASSERT_EQ(r, 0) << Texts(4);
  EXPECT_EQ(offered, installed);
  EXPECT_EQ(ReadTree(installed + "\\"), NewTree());
}

TEST_F(EngineDll, NothingFoundIsReported) {
  ASSERT_TRUE(WritePatchExe(exe_, kOld, NewTree()));
  EXPECT_EQ(Run(Line("", "/nop ")), 11);
  EXPECT_EQ(Count(4), 1u);
}

// The updater answers a find request with the folder its open-file dialog returned, in the ANSI
// code page and unconverted; a folder name outside ASCII must reach the engine as it is.
TEST_F(EngineDll, AFolderAnsweredToAFindRequestIsTakenAsTheDialogGaveIt) {
  const std::string installed = dir_ + "Caf\xe9";  // "Café" in code page 1252
  ASSERT_TRUE(CreateDirectoryA(installed.c_str(), nullptr));
  ASSERT_TRUE(WriteTree(installed + "\\", kOld));
  ASSERT_TRUE(WritePatchExe(exe_, kOld, NewTree()));
  g_script = [&](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 6) return std::string("COMBINE");
    if (id == 20) return installed;
    return std::string();
  };
  EXPECT_EQ(Run(Line("", "/c /m /nop ")), 0) << Texts(4);
  EXPECT_EQ(Count(20), 1u);
  EXPECT_EQ(ReadTree(installed + "\\"), NewTree());
}

// ---------------------------------------------------------------- protection and bad input

TEST_F(EngineDll, ProtectedPatchAsksForThePassword) {
  Prepare(kOld, NewTree(), "Tr0ub4dor");
  int asked = 0;
  g_script = [&](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 15) return std::string(++asked == 1 ? "guess" : "Tr0ub4dor");
    return std::string(id == 6 ? "COMBINE" : "");
  };
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_EQ(Count(15), 2u);
  EXPECT_EQ(Count(16), 1u);
  EXPECT_EQ(ReadTree(app_), NewTree());
}

TEST_F(EngineDll, BadInputLeavesTheSystemUntouched) {
  Prepare(kOld, NewTree());
  std::string exe;
  ASSERT_TRUE(wintest::ReadWholeFile(exe_, &exe));
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string switches;
    std::int32_t expect;
  };
  const Case cases[] = {
      {"no trailer", [&] { wintest::WriteWholeFile(exe_, exe.substr(0, exe.size() - 8)); }, "", 4},
      {"corrupted",
       [&] {
         std::string bad = exe;
         bad[100] = char(bad[100] ^ 0x20);
         wintest::WriteWholeFile(exe_, bad);
       },
       "", 6},
      {"old file changed", [&] { wintest::WriteWholeFile(app_ + "readme.txt", "edited!"); }, "",
       13},
      {"read-only file",
       [&] { SetFileAttributesA((app_ + "lib\\util.dll").c_str(), FILE_ATTRIBUTE_READONLY); }, "",
       16},
  };
  for (const Case& c : cases) {
    wintest::WriteWholeFile(exe_, exe);
    WriteTree(app_, kOld);
    c.damage();
    const Files before = ReadTree(app_);
    EXPECT_EQ(Run(Line(app_, c.switches)), c.expect) << c.what;
    EXPECT_EQ(ReadTree(app_), before) << c.what;
    EXPECT_EQ(Count(4), 1u) << c.what;
    EXPECT_FALSE(Texts(4).empty()) << c.what;
    SetFileAttributesA((app_ + "lib\\util.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(EngineDll, FileNamesReachTheCallbackInTheOemCodePage) {
  // "caf\xe9" is "café" in the ANSI code page; the updater reads OEM, where é is 0x82.
  const Files old_tree = {{"caf\xe9.txt", "old"}};
  const Files new_tree = {{"caf\xe9.txt", "new"}};
  Prepare(old_tree, new_tree);
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_EQ(Texts(7), "caf\x82.txt|");
  EXPECT_EQ(ReadTree(app_), new_tree);
  // Asked for ANSI with the first title text, the engine sends ANSI.
  ASSERT_TRUE(WritePatchExe(exe_, new_tree, old_tree));
  g_script = [](std::int32_t id, std::size_t i) -> std::optional<std::string> {
    if (id == 12 && i == 0) return std::string("ANSI");
    return std::string(id == 6 ? "COMBINE" : "");
  };
  ASSERT_EQ(Run(Line(app_)), 0) << Texts(4);
  EXPECT_EQ(Texts(7), "caf\xe9.txt|");
}

TEST_F(EngineDll, ACallFromInsideTheCallbackIsRefused) {
  Prepare(kOld, NewTree());
  std::int32_t inner = -1;
  const std::string line = Line(app_);
  g_script = [&](std::int32_t id, std::size_t) -> std::optional<std::string> {
    if (id == 6 && inner == -1) inner = g_entry(line.c_str(), RecordingCallback, 1);
    return std::string(id == 6 ? "COMBINE" : "");
  };
  ASSERT_EQ(Run(line), 0);
  EXPECT_EQ(inner, 19);
  g_script = nullptr;
  EXPECT_EQ(g_entry(nullptr, RecordingCallback, 1), 2);
  EXPECT_EQ(g_entry(line.c_str(), nullptr, 1), 2);
}

}  // namespace
}  // namespace enginewin
