// Filling a template: the block's texts, the appended data and trailer, and the errors that must
// leave no output behind.
#include "patchbuild/fill.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/config_block.h"
#include "core/trailer.h"
#include "patchbuild/cli.h"
#include "patchbuild/options.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;

// Finds the block by searching the whole file and reads it from there on, so callers need not know
// its offset. A failure is recorded without ending the calling test, since the function returns a
// value.
velmora::SlotTexts BlockOf(const std::string& exe) {
  const auto bytes = AsBytes(exe);
  auto at = velmora::FindConfigBlock(bytes);
  EXPECT_TRUE(at.has_value());
  velmora::SlotTexts t;
  std::string err;
  EXPECT_TRUE(velmora::ReadConfigBlock(bytes.subspan(*at), &t, &err)) << err;
  return t;
}

// Follows one fill from end to end. The block is rewritten in place, then the payload and an
// 8-byte trailer are added at the end, so the output is the template's size plus 12 plus 8.
TEST(Fill, WritesNamedSlotsKeepsTheRestAppendsPayloadAndTrailer) {
  const auto dir = pbtest::ScratchDir("fill_ok");
  const auto templ = pbtest::MakeTemplate();
  pbtest::WriteAll(dir / "t.exe", templ);
  pbtest::WriteAll(dir / "c.ini",
                   "[config]\nIntroText = Hello\\nthere \xc3\xa9\nNoLocate =\nRebootMode = d\n");
  // The length is passed because the payload holds a NUL. Without it the string would end after
  // "PAYLOAD", and a payload cut at the first NUL would go unnoticed.
  pbtest::WriteAll(dir / "p.bin", std::string("PAYLOAD\0DATA", 12));
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "c.ini",
                                "--payload", dir / "p.bin", "-o", dir / "out.exe"},
                               &err),
            kExitOk)
      << err;
  const std::string out = pbtest::ReadAll(dir / "out.exe");
  // The template's bytes outside the block are untouched.
  ASSERT_EQ(out.size(), templ.size() + 12 + 8);
  EXPECT_EQ(out.substr(0, 200), std::string(templ.begin(), templ.begin() + 200));
  // The block begins at offset 200 in the test template and takes a fixed area. Comparing the
  // bytes before and after that area shows that longer or shorter texts do not move the rest of
  // the program.
  const std::size_t after_block = 200 + velmora::kBlockAreaSize;
  EXPECT_EQ(out.substr(after_block, templ.size() - after_block),
            std::string(templ.begin() + after_block, templ.end()));

  auto texts = BlockOf(out);
  // Slots that the file does not name must keep the template's defaults. NoLocate is named with no
  // value, so it has to become empty and not fall back to its default.
  auto defaults = pbtest::DefaultSlotTexts();
  for (int i = 0; i < velmora::kSlotCount; ++i) {
    const auto slot = static_cast<velmora::ConfigSlot>(i);
    if (slot == velmora::ConfigSlot::IntroText)
      EXPECT_EQ(texts[i], "Hello\nthere \x82");
    else if (slot == velmora::ConfigSlot::NoLocate)
      EXPECT_EQ(texts[i], "");
    else if (slot == velmora::ConfigSlot::RebootMode)
      EXPECT_EQ(texts[i], "d");
    else
      EXPECT_EQ(texts[i], defaults[i]) << velmora::kSlotNames[i];
  }
  // Reads the trailer back to find the payload. The range must start where the template ended and
  // stop before the trailer, which gives back the 12 bytes exactly.
  velmora::PatchDataSpan span;
  ASSERT_TRUE(velmora::FindPatchData(AsBytes(out), &span, &err)) << err;
  EXPECT_EQ(span.data_begin, templ.size());
  EXPECT_EQ(out.substr(span.data_begin, span.data_end - span.data_begin),
            std::string("PAYLOAD\0DATA", 12));
}

// Texts that fill the block to exactly `used` bytes.
std::string ConfigFilling(std::size_t used) {
  // Every other slot empty; the rest of the room goes into IntroText, written on continuation
  // lines because one line holds at most a couple of hundred bytes.
  std::string ini = "[config]\n";
  // The other keys are written out as empty, because leaving them out would keep their default
  // texts and make the total depend on those.
  for (auto name : velmora::kSlotNames)
    if (name != "IntroText") ini += std::string(name) + " =\n";
  // The size with no text at all: the marker, one more byte and one byte for each slot. The
  // argument must be greater than this, since the subtraction below is unsigned and the "x" takes
  // one byte more.
  const std::size_t empty_block = velmora::kMarkerSize + 1 + velmora::kSlotCount;
  std::size_t left = used - empty_block;
  ini += "IntroText = x\n";
  --left;
  // Each continuation line adds exactly n bytes to the text, as its two-blank indent is dropped
  // and nothing is put in at the join. With 250 left, the lines add 100, 100 and 50.
  while (left > 0) {
    const std::size_t n = std::min<std::size_t>(left, 100);
    ini += "  " + std::string(n, 'y') + "\n";
    left -= n;
  }
  return ini;
}

// Tries the limit from both sides: 2054 bytes fit, and 2057 are refused with the excess of 3 given
// in the message. The count tells the user how much text to cut.
TEST(Fill, BlockLimitIsInclusiveAndTheOverflowIsCounted) {
  const auto dir = pbtest::ScratchDir("fill_limit");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "p.bin", std::string("x"));
  pbtest::WriteAll(dir / "fits.ini", ConfigFilling(2054));
  pbtest::WriteAll(dir / "over.ini", ConfigFilling(2057));
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "fits.ini",
                                "--payload", dir / "p.bin", "-o", dir / "fits.exe"},
                               &err),
            kExitOk)
      << err;
  // Measures the block in the written file, which also proves that ConfigFilling reaches the
  // intended size. Otherwise the limit would not really be tested.
  EXPECT_EQ(velmora::BlockBytesUsed(BlockOf(pbtest::ReadAll(dir / "fits.exe"))), 2054u);
  EXPECT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "over.ini",
                                "--payload", dir / "p.bin", "-o", dir / "over.exe"},
                               &err),
            kExitError);
  EXPECT_NE(err.find("3 more than the 2054"), std::string::npos) << err;
  // The overflow has to be found before an output exists under its final name.
  EXPECT_FALSE(fs::exists(dir / "over.exe"));
}

TEST(Fill, ErrorsLeaveNoOutput) {
  const auto dir = pbtest::ScratchDir("fill_errors");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  auto no_marker = pbtest::MakeTemplate();
  // The marker starts at offset 200, so changing its first byte makes the search fail while the
  // file otherwise stays the same program.
  no_marker[200] = 'X';
  pbtest::WriteAll(dir / "nomarker.exe", no_marker);
  pbtest::WriteAll(dir / "notpe.exe", std::string("hello"));
  pbtest::WriteAll(dir / "good.ini", std::string("[config]\nFinalText = Done\n"));
  pbtest::WriteAll(dir / "unknown.ini", std::string("[config]\nFinalTxt = Done\n"));
  pbtest::WriteAll(dir / "euro.ini", std::string("[config]\nFinalText = 5 \xe2\x82\xac\n"));
  pbtest::WriteAll(dir / "p.bin", std::string("x"));
  // An output that exists already must survive a failed run unchanged.
  pbtest::WriteAll(dir / "old.exe", std::string("previous good output"));
  const std::string t = dir / "t.exe", good = dir / "good.ini", p = dir / "p.bin";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--template", dir / "nomarker.exe", "--config", good, "--payload", p},
       "nomarker.exe: no configuration block"},
      {{"--template", dir / "notpe.exe", "--config", good, "--payload", p},
       "not a Windows program"},
      {{"--template", dir / "missing.exe", "--config", good, "--payload", p},
       "missing.exe: cannot open"},
      {{"--template", t, "--config", dir / "unknown.ini", "--payload", p},
       "unknown.ini:2: unknown key 'FinalTxt'; did you mean 'FinalText'?"},
      {{"--template", t, "--config", dir / "euro.ini", "--payload", p},
       "no byte in OEM code page 437"},
      {{"--template", t, "--config", good, "--payload", dir / "nope.bin"}, "nope.bin: cannot open"},
      {{"--template", t, "--config", good, "--payload", dir}, "is a directory"},
  };
  for (auto& c : cases) {
    // Every error runs twice, once with no output present and once over an existing file. The
    // first run must create nothing and the second must leave the old contents alone.
    for (const std::string out : {dir / "new.exe", dir / "old.exe"}) {
      auto args = c.args;
      // The command name comes first, as the command line passes it, and the output option goes at
      // the end so that the table need not repeat it.
      args.insert(args.begin(), "fill");
      args.push_back("-o");
      args.push_back(out);
      std::string err;
      EXPECT_EQ(pbtest::RunCommand(RunFill, args, &err), kExitError) << c.message;
      EXPECT_NE(err.find(c.message), std::string::npos) << "got: " << err;
    }
    EXPECT_FALSE(fs::exists(dir / "new.exe")) << c.message;
    EXPECT_EQ(pbtest::ReadAll(dir / "old.exe"), "previous good output");
  }
  // Nothing temporary stays in the folder either.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

// Every key has a default, so a configuration file is not needed; its warnings do not stop a fill.
TEST(Fill, TheConfigurationIsOptionalAndItsWarningsDoNotStopIt) {
  const auto dir = pbtest::ScratchDir("fill_optional");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "p.bin", std::string("x"));
  // "No" is non-empty text and so switches the option on, which earns a warning but still counts
  // as a valid configuration.
  pbtest::WriteAll(dir / "no.ini", std::string("[config]\nNoLocate = No\n"));
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--payload", dir / "p.bin",
                                "-o", dir / "a.exe"},
                               &err),
            kExitOk)
      << err;
  auto defaults = pbtest::DefaultSlotTexts();
  const auto texts = BlockOf(pbtest::ReadAll(dir / "a.exe"));
  // With no --config the block must hold the default text in every slot.
  for (int i = 0; i < velmora::kSlotCount; ++i) EXPECT_EQ(texts[i], defaults[i]) << i;

  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "no.ini",
                                "--payload", dir / "p.bin", "-o", dir / "b.exe"},
                               &err),
            kExitOk)
      << err;
  // The warning must start with the program's name and the full path and line of the configuration
  // file. The single line break counted below shows that nothing else was printed with it.
  EXPECT_EQ(err.rfind("patchbuild: warning: " + (dir / "no.ini").string() + ":2: NoLocate = No", 0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Fill, AFilledExecutableIsNoTemplate) {
  const auto dir = pbtest::ScratchDir("fill_twice");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  pbtest::WriteAll(dir / "p.bin", std::string("x"));
  // The arguments common to both runs. They differ only in template and output, so the second
  // failure can be due only to the template being an already filled program.
  const std::vector<std::string> base = {"fill", "--config", dir / "c.ini", "--payload",
                                         dir / "p.bin"};
  auto first = base;
  first.insert(first.end(), {"--template", dir / "t.exe", "-o", dir / "a.exe"});
  ASSERT_EQ(pbtest::RunCommand(RunFill, first), kExitOk);
  auto second = base;
  // The output of the first run serves as template here. It still has a configuration block, so
  // the refusal must come from the patch data found at its end.
  second.insert(second.end(), {"--template", dir / "a.exe", "-o", dir / "b.exe"});
  std::string err;
  EXPECT_EQ(pbtest::RunCommand(RunFill, second, &err), kExitError);
  EXPECT_NE(err.find("already carries patch data"), std::string::npos) << err;
}

// A badly formed command line has its own exit code, apart from kExitError for files and contents
// that fail. The named files need not exist, because these mistakes are reported as usage errors
// all the same.
TEST(Fill, CommandLineMistakesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"fill"},
      {"fill", "--config", "c.ini", "--payload", "p"},  // no -o
      {"fill", "--config", "c.ini", "-o", "x.exe"},     // no payload
      {"fill", "--frobnicate"},
      {"fill", "--config"},  // no value
      {"fill", "--oem-codepage", "abc", "--config", "c", "--payload", "p", "-o", "o"},
      {"fill", "stray", "--config", "c", "--payload", "p", "-o", "o"},
  };
  for (const auto& args : cases) {
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunFill, args, &err), kExitUsage) << args.back();
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
  }
  std::string err;
  // Help succeeds although the required options are absent, so it must be handled before they are
  // checked.
  EXPECT_EQ(pbtest::RunCommand(RunFill, {"fill", "--help"}, &err), kExitOk);
}

}  // namespace
}  // namespace patchbuild

namespace patchbuild {
namespace {

// What `show` prints of a block reads back, through `fill`, into the same block.
TEST(Show, PrintsTheBlockInTheConfigurationFilesOwnSyntax) {
  const auto dir = pbtest::ScratchDir("show_roundtrip");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  // The values are picked to be hard to print back: blanks at both ends, a semicolon, a backslash,
  // line breaks, a tab, a control byte and a text that begins with "#". Outer blanks are written
  // as \x20 to keep them in the value.
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"
                                              "IntroText = \\x20 two leading blanks kept\\x20\n"
                                              "FinalText = a \\x3B b \\\\ c\\r\\nd\\te\n"
                                              "WindowTitle = caf\xc3\xa9 \\x92 \\x01\n"
                                              "ConfirmText = # not a comment here\n"));
  pbtest::WriteAll(dir / "p.bin", std::string("x"));
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "c.ini",
                                "--payload", dir / "p.bin", "-o", dir / "a.exe"},
                               &err),
            kExitOk)
      << err;
  // Standard output of `show`, captured into a file.
  std::fflush(stdout);
  // Keeps a duplicate of the real standard output so that it can be restored. The flush before it
  // matters, since text still buffered would otherwise land in the captured file.
  const int saved = dup(1);
  std::FILE* shown = std::fopen((dir / "shown.txt").c_str(), "w");
  dup2(fileno(shown), 1);
  const int rc = pbtest::RunCommand(RunShow, {"show", dir / "a.exe"}, &err);
  // Must come before descriptor 1 is switched back. Output of show still in the buffer would go to
  // the real standard output and be absent from the file.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(shown);
  // Checked only after standard output is restored, because a failed ASSERT leaves the test at
  // once and would keep later output going into the file.
  ASSERT_EQ(rc, kExitOk) << err;
  const std::string text = pbtest::ReadAll(dir / "shown.txt");
  // The semicolon is still printed as an escape, as are the backslash, the line break and the tab,
  // so the line equals the one in c.ini.
  EXPECT_NE(text.find("FinalText = a \\x3B b \\\\ c\\r\\nd\\te\n"), std::string::npos) << text;
  // 0x92 is a letter in code page 437 (and so shown as one); 0x01 is not.
  EXPECT_NE(text.find("WindowTitle = caf\xc3\xa9 \xc3\x86 \\x01\n"), std::string::npos) << text;

  // The byte given as \x92 now stands in the text as a UTF-8 letter, so the second fill has to
  // convert it back to 0x92 to reach the same block.
  pbtest::WriteAll(dir / "back.ini", text);  // the whole output, comments and all
  ASSERT_EQ(pbtest::RunCommand(RunFill,
                               {"fill", "--template", dir / "t.exe", "--config", dir / "back.ini",
                                "--payload", dir / "p.bin", "-o", dir / "b.exe"},
                               &err),
            kExitOk)
      << err;
  // Compares all slots, not just the five named ones, so the defaults printed by show must survive
  // the round trip too.
  EXPECT_EQ(BlockOf(pbtest::ReadAll(dir / "a.exe")), BlockOf(pbtest::ReadAll(dir / "b.exe")));
}

}  // namespace
}  // namespace patchbuild
