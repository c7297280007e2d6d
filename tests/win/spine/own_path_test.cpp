// The updater runs from any folder: its own path goes to the engine through the OEM code page,
// and a folder name with a character that code page lacks ("€" with OEM 437 and ANSI 1252, or a
// character not even in the ANSI code page) goes as its short form, which names the same file.
#include <gtest/gtest.h>

#include "tests/win/driver/scripted_run.h"

using namespace wintest;

namespace {

// The first quoted name on the logged command line, with the log's escapes undone.
std::string FirstQuotedName(const std::string& log) {
  const std::string start = "cmdline \"/z /noa \\\"";
  const std::size_t at = log.find(start);
  if (at == std::string::npos) return "";
  std::string name;
  for (std::size_t i = at + start.size(); i + 1 < log.size(); ++i) {
    if (log[i] != '\\') {
      name += log[i];
      continue;
    }
    const char next = log[++i];
    if (next == '"') break;  // the closing quote
    if (next == 'x' && i + 2 < log.size()) {
      name += static_cast<char>(std::stoi(log.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += next;
    }
  }
  return name;
}

bool AllAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::wstring LongWide(const std::wstring& path) {
  wchar_t out[MAX_PATH];
  const DWORD n = GetLongPathNameW(path.c_str(), out, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(out, n) : L"";
}

std::wstring Wide(const std::string& ansi) {
  wchar_t out[MAX_PATH];
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, out, MAX_PATH);
  return n > 0 ? std::wstring(out, n - 1) : L"";
}

struct FolderCase {
  const char* name;
  const wchar_t* folder;  // made inside the test's scratch folder
};

TEST(SpineOwnPath, UpdaterRunsFromAFolderWhoseNameTheEngineCannotTakeAsItIs) {
  const FolderCase cases[] = {
      {"Euro", L"dl \u20AC"},     // in ANSI 1252, not in OEM 437
      {"Snowman", L"dl \u2603"},  // in neither: the ANSI own path is already lost
  };
  for (const auto& c : cases) {
    ScriptedUpdater u;
    std::string err;
    ASSERT_TRUE(MakeScriptedUpdater(std::string("SpineOwnPath-") + c.name, {},
                                    "log engine.log\nreturn 0\n", &u, &err))
        << err;
    const std::wstring folder = Wide(u.dir) + c.folder;
    const std::wstring exe = folder + L"\\update.exe";
    // The scratch folder is cleared by ANSI names, which cannot name a folder like this one: it
    // may be left from an earlier run, and is removed below.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << c.name;
    ASSERT_TRUE(MoveFileExW(Wide(u.exe).c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING)) << c.name;
    // Started by its short name, so that this ANSI test program can name it; the updater takes
    // its own long name from the system all the same.
    wchar_t short_exe[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(exe.c_str(), short_exe, MAX_PATH), 0u) << c.name;
    char short_exe_ansi[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, short_exe, -1, short_exe_ansi, MAX_PATH, nullptr, nullptr);
    u.exe = short_exe_ansi;

    Process p;
    ASSERT_TRUE(StartUpdater(u, "", &p)) << c.name;
    EXPECT_EQ(p.Wait(20000), 0) << c.name;
    // The engine found the patch data: the path it got names the updater's own file.
    const std::string passed = FirstQuotedName(u.Log());
    ASSERT_FALSE(passed.empty()) << c.name << ": the engine did not run\n" << u.Log();
    EXPECT_TRUE(AllAscii(passed)) << c.name << ": " << passed;
    EXPECT_EQ(LongWide(Wide(passed)), LongWide(exe)) << c.name << ": " << passed;
    EXPECT_NE(u.Log().find("result 0"), std::string::npos) << c.name;
    DeleteFileW(exe.c_str());
    RemoveDirectoryW(folder.c_str());
  }
}

TEST(SpineOwnPath, NameThatSurvivesGoesAsItIs) {
  // "é" is in both code pages: the long name is passed, not a short form.
  ScriptedUpdater u;
  std::string err;
  ASSERT_TRUE(MakeScriptedUpdater("SpineOwnPath-Acute", {}, "log engine.log\nreturn 0\n", &u, &err))
      << err;
  const std::string folder = u.dir + "caf\xE9 folder";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string exe = folder + "\\update.exe";
  ASSERT_TRUE(MoveFileA(u.exe.c_str(), exe.c_str()));
  u.exe = exe;
  Process p;
  ASSERT_TRUE(StartUpdater(u, "", &p));
  EXPECT_EQ(p.Wait(20000), 0);
  // Logged as it reached the engine: OEM, where é is 0x82.
  std::string oem = exe;
  CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
  EXPECT_EQ(FirstQuotedName(u.Log()), oem);
}

}  // namespace
