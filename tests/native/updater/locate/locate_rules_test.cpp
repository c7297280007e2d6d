// The directory cut, the split of the configured file name and the locate dialog's retry order,
// with a scripted dialog in place of the real one (Wine's does not give every error of Windows).
#include "updater/app/locate_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora::locate {
namespace {

TEST(DirectoryOfChosenFile, Table) {
  struct Case {
    const char* path;
    unsigned offset;
    const char* directory;
  } cases[] = {
      {"C:\\Apps\\Tool\\tool.exe", 13, "C:\\Apps\\Tool"},  // sub-directory: no trailing backslash
      {"C:\\tool.exe", 3, "C:\\"},                         // drive root keeps it
      {"Z:\\x", 3, "Z:\\"},
      {"\\\\server\\share\\f.txt", 15, "\\\\server\\share"},
      {"\\f", 1, "\\"},  // offset 1: the first character stays
      {"abc", 0, "a"},   // offset 0 as well
      {"", 0, ""},
      {"C:\\a", 200, "C:\\a"},  // an offset past the text reads nothing beyond it
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectoryOfChosenFile(c.path, c.offset), c.directory) << c.path << " " << c.offset;
}

TEST(SplitInitialName, AtTheLastBackslash) {
  InitialName n = SplitInitialName("C:\\Apps\\Tool\\tool.exe");
  EXPECT_TRUE(n.has_directory);
  EXPECT_EQ(n.directory, "C:\\Apps\\Tool");
  EXPECT_EQ(n.file, "tool.exe");
  n = SplitInitialName("C:\\boot.ini");  // root: the drive and colon alone
  EXPECT_EQ(n.directory, "C:");
  EXPECT_EQ(n.file, "boot.ini");
  n = SplitInitialName("file");
  EXPECT_FALSE(n.has_directory);
  EXPECT_EQ(n.file, "file");
  EXPECT_EQ(SplitInitialName(std::string(300, 'a')).file.size(), kMaxPathText);
}

// A dialog that answers from a list and records what it was shown.
struct ScriptedDialog {
  struct Shown {
    std::optional<std::string> directory;
    std::string file;
  };
  std::vector<DialogOutcome> answers = {};
  std::vector<Shown> shown = {};
  ShowFileDialog Fn() {
    return [this](const std::string* dir, std::string& file) {
      shown.push_back({dir ? std::optional<std::string>(*dir) : std::nullopt, file});
      if (shown.size() > answers.size()) return DialogOutcome{false, "", 0, 0};
      return answers[shown.size() - 1];
    };
  }
};

const DialogOutcome kInvalid{false, "", 0, kInvalidFileNameError};
const DialogOutcome kPicked{true, "D:\\Sys\\main.exe", 7, 0};

TEST(RunLocateTries, PickedAtOnce) {
  ScriptedDialog d{{kPicked}};
  std::string dir;
  ASSERT_TRUE(RunLocateTries("C:\\Sys\\main.exe", d.Fn(), &dir));
  EXPECT_EQ(dir, "D:\\Sys");
  ASSERT_EQ(d.shown.size(), 1u);
  EXPECT_EQ(d.shown[0].directory, "C:\\Sys");
  EXPECT_EQ(d.shown[0].file, "main.exe");
}

TEST(RunLocateTries, InvalidNameDropsDirectoryThenUsesFile) {
  ScriptedDialog d{{kInvalid, kInvalid, kPicked}};
  std::string dir;
  ASSERT_TRUE(RunLocateTries("Q:\\missing\\main.exe", d.Fn(), &dir));
  EXPECT_EQ(dir, "D:\\Sys");
  ASSERT_EQ(d.shown.size(), 3u);
  EXPECT_EQ(d.shown[0].directory, "Q:\\missing");
  EXPECT_EQ(d.shown[1].directory, std::nullopt);
  EXPECT_EQ(d.shown[1].file, "main.exe");
  EXPECT_EQ(d.shown[2].directory, std::nullopt);
  EXPECT_EQ(d.shown[2].file, "file");
}

TEST(RunLocateTries, ThreeInvalidNamesEndTheRun) {
  ScriptedDialog d{{kInvalid, kInvalid, kInvalid, kPicked}};
  std::string dir = "untouched";
  EXPECT_FALSE(RunLocateTries("Q:\\missing\\main.exe", d.Fn(), &dir));
  EXPECT_EQ(d.shown.size(), 3u);
  EXPECT_EQ(dir, "untouched");
}

TEST(RunLocateTries, NameFileWithoutDirectoryGetsNoRetry) {
  ScriptedDialog d{{kInvalid, kPicked}};
  std::string dir;
  EXPECT_FALSE(RunLocateTries("file", d.Fn(), &dir));
  EXPECT_EQ(d.shown.size(), 1u);
  // Case matters: "File" is not the fallback name, so it is tried once more as "file".
  ScriptedDialog e{{kInvalid, kPicked}};
  EXPECT_TRUE(RunLocateTries("File", e.Fn(), &dir));
  ASSERT_EQ(e.shown.size(), 2u);
  EXPECT_EQ(e.shown[1].file, "file");
}

TEST(RunLocateTries, CancelOrOtherErrorsEndAtOnce) {
  for (unsigned long error : {0ul, 0x3001ul, 0x3003ul, 0xFFFFul}) {
    ScriptedDialog d{{DialogOutcome{false, "", 0, error}, kPicked}};
    std::string dir;
    EXPECT_FALSE(RunLocateTries("C:\\x\\y.exe", d.Fn(), &dir)) << error;
    EXPECT_EQ(d.shown.size(), 1u) << error;
  }
}

TEST(RunLocateTries, DialogThatRewritesTheNameStillStopsAfterThree) {
  int calls = 0;
  std::string dir;
  EXPECT_FALSE(RunLocateTries(
      "C:\\x\\y.exe",
      [&](const std::string*, std::string& file) {
        ++calls;
        file = "changed";
        return kInvalid;
      },
      &dir));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace velmora::locate
