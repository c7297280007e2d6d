// The ConfirmDialog's message: directory insertion, percent signs, conversions that must not read
// an argument, and the 259-character cut.
#include "updater/ui/confirm_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmora::ui {
namespace {

std::string Format(std::string_view format, std::string_view dir) {
  std::array<char, kConfirmTextBufferSize + 8> buf;
  buf.fill('#');
  FormatConfirmText(format, dir, std::span(buf.data(), kConfirmTextBufferSize));
  EXPECT_EQ(buf[kConfirmTextBufferSize], '#') << "wrote past the message buffer";
  return buf.data();
}

TEST(FormatConfirmText, Table) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"OK to perform the update?", "OK to perform the update?"},
      {"Update the system in %s", "Update the system in C:\\App"},
      {"%s", "C:\\App"},
      {"100%% sure?", "100% sure?"},
      {"%%s", "%s"},                              // an escaped percent, then a plain s
      {"%s and %s", "C:\\App and %s"},            // only one argument exists
      {"%d files in %s", "%d files in C:\\App"},  // other conversions stay literal
      {"%n%x%p %-20s %ls", "%n%x%p %-20s %ls"},
      {"trailing %", "trailing %"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, "C:\\App"), c.expected) << c.format;
}

TEST(FormatConfirmText, LongResultIsCutAt259) {
  const std::string dir(250, 'd');
  const std::string text = Format("Update %s now? %%", dir);
  ASSERT_EQ(text.size(), 259u);
  EXPECT_EQ(text.substr(0, 7), "Update ");
  EXPECT_EQ(text.substr(7), std::string(250, 'd') + " n");  // " now? %" cut after " n"
  // A format alone over the limit.
  EXPECT_EQ(Format(std::string(400, 'x'), "").size(), 259u);
}

}  // namespace
}  // namespace velmora::ui
