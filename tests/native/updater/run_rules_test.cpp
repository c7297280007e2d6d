// Portable rules of the run: the quiet switch, the ring of resource texts, version numbers and the
// exit codes of the run's early endings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/quiet_switch.h"
#include "app/run_checkpoint.h"
#include "app/text_ring.h"
#include "engine/version_number.h"

namespace {

TEST(QuietSwitch, MinusFollowedByLowerQAnywhere) {
  struct Case {
    const char* tail;
    bool quiet;
  } cases[] = {{"-q", true},      {"x-q", true},  {"--q", true}, {"-quiet", true},
               {"a b -qz", true}, {"-Q", false},  {"/q", false}, {"q", false},
               {"", false},       {"- q", false}, {"-", false},  {"-x -q", true}};
  for (const auto& c : cases) EXPECT_EQ(HasQuietSwitch(c.tail), c.quiet) << c.tail;
  EXPECT_FALSE(HasQuietSwitch(nullptr));
}

TEST(TextRing, FifthTextOverwritesTheFirstOnly) {
  TextRing ring;
  const char* got[5];
  for (int i = 0; i < 5; ++i) {
    const std::string text = "text " + std::to_string(i + 1);
    got[i] = ring.Load([&](char* buf, int size) {
      ASSERT_EQ(size, 512);
      std::snprintf(buf, static_cast<std::size_t>(size), "%s", text.c_str());
    });
  }
  EXPECT_EQ(got[0], got[4]);
  EXPECT_STREQ(got[0], "text 5");
  EXPECT_STREQ(got[1], "text 2");
  EXPECT_STREQ(got[2], "text 3");
  EXPECT_STREQ(got[3], "text 4");
  ring.Reset();
  EXPECT_EQ(ring.Load([](char*, int) {}), got[0]);
}

TEST(TextRing, FailedOrOverlongLoadsStayTerminated) {
  TextRing ring;
  EXPECT_STREQ(ring.Load([](char* b, int) { b[0] = 'x'; }), "x");
  // Back at the same buffer after a full turn: a load that writes nothing gives "".
  for (int i = 0; i < 3; ++i) ring.Load([](char*, int) {});
  EXPECT_STREQ(ring.Load([](char*, int) {}), "");
  const char* cut = ring.Load([](char* b, int size) { std::fill(b, b + size, 'y'); });
  EXPECT_EQ(std::string(cut), std::string(511, 'y'));
}

TEST(VersionNumber, MajorTimesHundredPlusMinorSigned) {
  struct Case {
    std::uint32_t ms;
    std::int32_t number;
  } cases[] = {{0x00010002, 102},  {0x00000000, 0},    {0x00010064, 200}, {0x00020000, 200},
               {0x000A0000, 1000}, {0xFFFF0000, -100}, {0x0001FFFF, 99},  {0x7FFF7FFF, 3309467}};
  for (const auto& c : cases) EXPECT_EQ(VersionNumberOf(c.ms), c.number) << std::hex << c.ms;
  EXPECT_TRUE(InstalledCopyIsOlder(0, 102));
  EXPECT_FALSE(InstalledCopyIsOlder(200, 200));  // 1.100 and 2.0 are equal: no copy
  EXPECT_FALSE(InstalledCopyIsOlder(300, 200));  // never downgrades
}

TEST(RunEnding, ExitCodes) {
  EXPECT_EQ(ExitCodeOfEnding(1), 1);
  EXPECT_EQ(ExitCodeOfEnding(-1), 0);
  EXPECT_EQ(ExitCodeOfEnding(5), 5);
}

}  // namespace
