// The scripted engine's contract, which tests elsewhere rely on: it is called here directly with
// a callback of the test's own, so every payload form, answer and log line can be checked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "core/trailer.h"
#include "tests/win/driver/fixture.h"

using namespace wintest;

namespace {

using Callback = char*(WINAPI*)(std::int32_t, void*);
using Entry = std::int32_t(WINAPI*)(const char*, Callback, std::int32_t);

// One callback message as Record received it. A test calls Play, which builds a patch file around
// a script and calls the engine's entry in this process; the engine calls Record for each message,
// and the test then checks the returned number, g_seen in order of arrival, and the log file.
struct Seen {
  std::int32_t id;
  std::string payload;  // as the callback saw it, decoded by form
};
std::vector<Seen> g_seen;
// Compared with the count of messages in g_seen, so clearing g_seen also restarts the count.
int g_null_after = -1;  // answer null from this message on (-1: never)
// Holds quotes and a byte above 0x7F so that the log's escaping is exercised by every answer.
char g_answer[] = "ok \"\x82\"";

// The message id alone decides how the untyped payload is read, so a script must send 19, 20 and 6
// in the forms expected here. Other ids with a payload are taken as text; a null payload is
// recorded as an empty string.
char* WINAPI Record(std::int32_t id, void* payload) {
  Seen s{id, ""};
  if (payload) {
    if (id == 19) {
      auto* texts = static_cast<char**>(payload);
      // Id 19 passes an array of two string pointers.
      s.payload = std::string(texts[0]) + "|" + texts[1];
    } else if (id == 20) {
      const char* p = static_cast<const char*>(payload);
      // Id 20 passes two strings back to back: for "dir" and "sub" the second starts at p + 4,
      // just past the first terminator.
      s.payload = std::string(p) + "|" + (p + std::strlen(p) + 1);
    } else if (id == 6) {
      s.payload = std::to_string(*static_cast<std::int32_t*>(payload));
    } else {
      char* text = static_cast<char*>(payload);
      s.payload = text;
      // The copy in s.payload is taken first, so g_seen keeps the text as sent while the engine's
      // buffer changes. An empty text is left alone because writing would replace its terminator.
      if (id == 3 && text[0]) text[0] = 'X';  // a callback may change a text payload
    }
  }
  g_seen.push_back(s);
  // The current message is already counted: with g_null_after at 1 the first message gets g_answer
  // and the second gets null.
  if (g_null_after >= 0 && static_cast<int>(g_seen.size()) > g_null_after) return nullptr;
  return g_answer;
}

class ScriptedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so each one starts by resetting them.
    g_seen.clear();
    g_null_after = -1;
    dir_ = ScratchDir(std::string("ScriptedEngine.") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    library_ = LoadLibraryA((BinDir() + "scripted-engine.dll").c_str());
    ASSERT_TRUE(library_);
    // The entry is looked up by ordinal 1, not by name.
    entry_ = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(library_, MAKEINTRESOURCEA(1))));
    ASSERT_TRUE(entry_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so library_ may still be null.
    if (library_) FreeLibrary(library_);
  }
  // Plays `script` as the patch data of a file named after "/z"; the log goes to dir_.
  std::int32_t Play(const std::string& script, const std::string& extra = "") {
    const std::string exe = dir_ + "patch.exe";
    std::string bytes = "MZ-not-really-a-program";
    // Must come before the script is appended: the size at this point, 23 bytes, is the offset at
    // which the script starts. The file is then stub, script, trailer.
    const auto trailer = velmora::MakeTrailer(static_cast<std::uint32_t>(bytes.size()));
    bytes += script;
    bytes.append(trailer.begin(), trailer.end());
    EXPECT_TRUE(WriteWholeFile(exe, bytes));
    // The engine runs in this process, so relative names in a script, such as e.log or go.txt,
    // resolve in dir_.
    SetCurrentDirectoryA(dir_.c_str());
    const std::string line = "/z /noa \"" + exe + "\" " + extra;
    return entry_(line.c_str(), Record, 1);
  }
  std::string Log() {
    std::string log;
    ReadWholeFile(dir_ + "e.log", &log);
    return log;
  }
  std::string dir_;
  HMODULE library_ = nullptr;
  Entry entry_ = nullptr;
};

TEST_F(ScriptedEngine, EveryPayloadFormAndItsLog) {
  const std::int32_t r = Play(
      "# comment\n\nlog e.log\r\n"
      "send 26\n"
      "send 3 text \"a\\\"b\\\\c\\n\\x82\"\n"
      "send 6 int -4\n"
      "send 19 pair \"one\" \"two\"\n"
      "send 20 texts \"dir\" \"sub\"\n"
      "poll 2\n"
      "return 12\n"
      "send 99\n",
      "/i");
  EXPECT_EQ(r, 12);
  // Five sends and two polls make seven; "send 99" stands after "return" and must not arrive.
  // Fatal, because the checks below index g_seen.
  ASSERT_EQ(g_seen.size(), 7u);
  EXPECT_EQ(g_seen[0].id, 26);
  EXPECT_EQ(g_seen[0].payload, "");
  EXPECT_EQ(g_seen[1].payload, "a\"b\\c\n\x82");
  EXPECT_EQ(g_seen[2].payload, "-4");
  EXPECT_EQ(g_seen[3].payload, "one|two");
  EXPECT_EQ(g_seen[4].payload, "dir|sub");
  EXPECT_EQ(g_seen[5].id, 21);
  EXPECT_EQ(g_seen[6].id, 21);
  // g_answer as the log writes it: quoted, with inner quotes and the byte 0x82 escaped.
  const std::string a = "\"ok \\\"\\x82\\\"\"";
  // Only message 3 has a payload line, since Record changed only that text: it was sent starting
  // with "a" and is logged starting with "X".
  EXPECT_EQ(
      Log(), "cmdline \"/z /noa \\\"" +
                 [&] {
                   std::string e;
                   for (char c : dir_ + "patch.exe") {
                     // The log doubles backslashes, so the path has to be doubled here too.
                     if (c == '\\') e += '\\';
                     e += c;
                   }
                   return e;
                 }() +
                 "\\\" /i\"\nwait 1\n" + "answer 26 " + a + "\nanswer 3 " + a +
                 "\npayload 3 \"X\\\"b\\\\c\\n\\x82\"\n" + "answer 6 " + a + "\nanswer 19 " + a +
                 "\nanswer 20 " + a + "\nanswer 21 " + a + "\nanswer 21 " + a + "\nresult 12\n");
}

TEST_F(ScriptedEngine, NullAnswerStopsWithTheOnNullResult) {
  // Message 5 is answered and the first poll gets null, so the other four polls and message 8 are
  // not sent.
  g_null_after = 1;
  EXPECT_EQ(Play("log e.log\non-null 77\nsend 5 int 1\npoll 5\nsend 8\n"), 77);
  EXPECT_EQ(g_seen.size(), 2u);
  const std::string log = Log();
  EXPECT_NE(log.find("answer 21 null\nstopped\nresult 77\n"), std::string::npos) << log;
  g_seen.clear();
  // With g_seen empty and a limit of 0, the very first message is answered with null.
  g_null_after = 0;
  EXPECT_EQ(Play("send 7 text \"f\"\n"), 1);  // the default on-null result
}

TEST_F(ScriptedEngine, UntilFilePollsUntilTheFileExistsOrTimeRunsOut) {
  const DWORD start = GetTickCount();
  EXPECT_EQ(Play("log e.log\nuntil-file never.txt 200\nreturn 3\n"), 3);
  // The margin below 200 allows for the coarse steps of GetTickCount. The unsigned difference
  // stays right if the counter wraps.
  EXPECT_GE(GetTickCount() - start, 180u);
  // Only a lower bound, as the number of polls depends on timing.
  EXPECT_GE(g_seen.size(), 3u);
  for (const auto& s : g_seen) EXPECT_EQ(s.id, 21);
  g_seen.clear();
  // The file exists before the script starts, so no poll is made and the long limit is not waited
  // for.
  ASSERT_TRUE(WriteWholeFile(dir_ + "go.txt", ""));
  EXPECT_EQ(Play("until-file go.txt 10000\nreturn 4\n"), 4);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(ScriptedEngine, EndOfScriptReturnsZeroAndBadLinesAreReported) {
  EXPECT_EQ(Play("log e.log\nsleep 1\n"), 0);
  // "result 0\n" is nine characters long.
  EXPECT_EQ(Log().substr(Log().size() - 9), "result 0\n");
  for (const char* bad : {"frobnicate 3", "send 3 text \"open", "send x", "send 3 text \"\\q\""}) {
    EXPECT_EQ(Play(std::string("log e.log\n") + bad + "\n"), -1) << bad;
    EXPECT_NE(Log().find("error 2 \""), std::string::npos) << bad << "\n" << Log();
  }
}

TEST_F(ScriptedEngine, NoPatchFileGivesMinusTwo) {
  // Both a command line without a patch file and a file without a trailer give -2, distinct from
  // the -1 of a bad script, and the callback is not called.
  EXPECT_EQ(entry_("/noa", Record, 1), -2);
  const std::string plain = dir_ + "plain.exe";
  ASSERT_TRUE(WriteWholeFile(plain, "no trailer"));
  EXPECT_EQ(entry_(("/z \"" + plain + "\"").c_str(), Record, 1), -2);
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
