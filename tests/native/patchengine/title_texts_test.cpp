// The engine's title texts (id 12) as the updater's status box takes them: the vendor's title lines
// from the patch data's metadata block, the engine's own where none are given, and both before
// the password prompt of a protected patch.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/dispatch_rules.h"
#include "engine_fixture.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

const Files kOld = {{"a.txt", "old a\n"}, {"b.txt", "old b\n"}};
const Files kNew = {{"a.txt", "new a\n"}, {"b.txt", "old b\n"}, {"c.txt", "added\n"}};

struct Shown {
  std::string line1, line2;
  bool shown = false;
};

// Runs the texts of id 12 through the status box's own rules, as the dispatcher does.
Shown TitleLinesShown(const Recorder& rec) {
  velmora::TitleLineState state;
  Shown s;
  for (const auto& m : rec.seen) {
    if (m.id != kMsgTitle || m.text.empty()) continue;
    std::string text = m.text;
    if (const char* second = velmora::TakeTitleText(text.data(), text.size(), &state)) {
      s = {state.first, second, true};
    }
  }
  return s;
}

struct TitleTest : ::testing::Test {
  testfs::MemoryFs fs;
  Recorder rec;
  Result Run(const velmora::patch::Metadata& m, const std::string& pw = "",
             const std::string& switches = "") {
    auto p = MakePatch(kOld, kNew);
    p.metadata = m;
    PutPatchExe(fs, Serialise(p, pw));
    PutTree(fs, "/app", kOld);
    rec.password = pw;
    return Apply(fs, rec, Line("/app", switches));
  }
};

TEST_F(TitleTest, TheVendorsLinesReachTheStatusBox) {
  velmora::patch::Metadata m;
  m.title_line1 = "Tidewater Notes 2.4";
  m.title_line2 = "Updating your installation";
  ASSERT_EQ(Run(m), Result::kOk);
  const Shown s = TitleLinesShown(rec);
  EXPECT_TRUE(s.shown);
  EXPECT_EQ(s.line1, "Tidewater Notes 2.4");
  EXPECT_EQ(s.line2, "Updating your installation");
  EXPECT_EQ(rec.TextsOf(kMsgTitle),
            "Velmora Patch Engine\nTidewater Notes 2.4\n|Updating your installation");
}

TEST_F(TitleTest, LinesNotGivenKeepTheEnginesOwn) {
  const struct {
    std::optional<std::string> line1, line2;
    std::string want1, want2_prefix;
  } cases[] = {
      {std::nullopt, std::nullopt, "Velmora Binary Update", "Applying update "},
      {"Only the first", std::nullopt, "Only the first", "Applying update "},
      {std::nullopt, "Only the second", "Velmora Binary Update", "Only the second"},
      {"", "", "", ""},  // given empty: the box still shows both (empty) lines
  };
  for (const auto& c : cases) {
    fs = testfs::MemoryFs();
    rec = Recorder();
    velmora::patch::Metadata m;
    m.title_line1 = c.line1;
    m.title_line2 = c.line2;
    ASSERT_EQ(Run(m), Result::kOk);
    const Shown s = TitleLinesShown(rec);
    EXPECT_TRUE(s.shown) << c.want1;
    EXPECT_EQ(s.line1, c.want1);
    EXPECT_TRUE(s.line2.starts_with(c.want2_prefix)) << s.line2;
    if (!c.line2) {
      EXPECT_TRUE(s.line2.ends_with("(2 entries)")) << s.line2;
    }
  }
}

TEST_F(TitleTest, AProtectedPatchShowsItsTitlesWhileAskingForThePassword) {
  velmora::patch::Metadata m;
  m.title_line1 = "Tidewater Notes 2.4";
  m.title_line2 = "Updating your installation";
  ASSERT_EQ(Run(m, "secret"), Result::kOk);
  const auto ids = rec.Ids();
  const auto password = std::find(ids.begin(), ids.end(), kMsgPassword);
  ASSERT_NE(password, ids.end());
  EXPECT_EQ(std::count(ids.begin(), password, kMsgTitle), 3);  // the question and both texts
  EXPECT_EQ(TitleLinesShown(rec).line1, "Tidewater Notes 2.4");
}

TEST_F(TitleTest, NoTitleTextsWithNoMessages) {
  velmora::patch::Metadata m;
  m.title_line1 = "Tidewater Notes 2.4";
  ASSERT_EQ(Run(m, "", "/nom "), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgTitle), 1u);
  EXPECT_FALSE(TitleLinesShown(rec).shown);
}

}  // namespace
}  // namespace enginetest
