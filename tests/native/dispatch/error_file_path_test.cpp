// The error file's path rule: which directory ErrorFileDir names and how the path is joined.
#include "app/error_file_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velmora {
namespace {

TEST(ErrorFileBaseFor, OnlyTheFirstCharacterCounts) {
  struct Case {
    const char* dir;
    ErrorFileBase base;
  };
  // Blanks are not skipped, so " 1" falls back to the name alone, as do the empty string and
  // unknown characters. What follows the first character is ignored: "12" selects the same base as
  // "1".
  const Case cases[] = {
      {"", ErrorFileBase::kNameOnly},     {"0", ErrorFileBase::kNameOnly},
      {"4", ErrorFileBase::kNameOnly},    {"9", ErrorFileBase::kNameOnly},
      {"x", ErrorFileBase::kNameOnly},    {" 1", ErrorFileBase::kNameOnly},
      {"1", ErrorFileBase::kWindowsDir},  {"2", ErrorFileBase::kSystemDir},
      {"3", ErrorFileBase::kTempDir},     {"3zz", ErrorFileBase::kTempDir},
      {"12", ErrorFileBase::kWindowsDir},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorFileBaseFor(c.dir), c.base) << '"' << c.dir << '"';
}

TEST(BuildErrorFilePath, JoinsDirectoryBackslashAndName) {
  char out[260];
  ASSERT_TRUE(BuildErrorFilePath(ErrorFileBase::kWindowsDir, "C:\\windows", "err.txt", out));
  EXPECT_STREQ(out, "C:\\windows\\err.txt");
  // The temporary directory keeps its own trailing backslash and gets a further one.
  ASSERT_TRUE(BuildErrorFilePath(ErrorFileBase::kTempDir, "C:\\users\\me\\Temp\\", "e.log", out));
  EXPECT_STREQ(out, "C:\\users\\me\\Temp\\\\e.log");
  // With kNameOnly the directory passed in is ignored, and a subdirectory inside the name is kept
  // as given.
  ASSERT_TRUE(BuildErrorFilePath(ErrorFileBase::kNameOnly, "C:\\ignored", "sub\\e.log", out));
  EXPECT_STREQ(out, "sub\\e.log");
}

TEST(BuildErrorFilePath, RefusesWhatDoesNotFitAndWritesNothingPastTheBuffer) {
  char out[262];
  std::memset(out, '#', sizeof out);
  // The span covers 260 of the 262 bytes; the last two stay '#' as guards.
  std::span<char> buffer(out, 260);
  const std::string dir(200, 'd');
  const std::string name_fits(58, 'n');  // 200 + 1 + 58 = 259
  ASSERT_TRUE(BuildErrorFilePath(ErrorFileBase::kSystemDir, dir, name_fits, buffer));
  // 259 characters and the NUL fill the span exactly, so this is the longest path that fits.
  EXPECT_EQ(std::strlen(out), 259u);
  EXPECT_EQ(out[260], '#');

  // Filled again because the successful call left its NUL at index 259, which would spoil the
  // check of that byte below.
  std::memset(out, '#', sizeof out);
  const std::string name_long(59, 'n');  // 260 characters: one too many
  EXPECT_FALSE(BuildErrorFilePath(ErrorFileBase::kSystemDir, dir, name_long, buffer));
  // The same limit holds without a directory: 260 characters leave no room for the NUL.
  EXPECT_FALSE(BuildErrorFilePath(ErrorFileBase::kNameOnly, "", std::string(260, 'n'), buffer));
  // Index 259 is the last byte inside the span, so a refused path must not be cut to fit and ended
  // there.
  EXPECT_EQ(out[259], '#');
  EXPECT_EQ(out[260], '#');
}

}  // namespace
}  // namespace velmora
