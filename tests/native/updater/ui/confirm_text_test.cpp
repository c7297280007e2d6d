// The ConfirmDialog's message: directory insertion with the C formatting's width and precision,
// percent signs, conversions that must not read an argument, and the 259-character cut.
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
      {"%n%x%p %5d %*s %#s", "%n%x%p %5d %*s %#s"},
      {"trailing %", "trailing %"},
      {"cut short %-12", "cut short %-12"},
      {"", ""},
      // Width, precision and size of the one string conversion, as the C formatting shows them.
      {"[%-12s]", "[C:\\App      ]"},
      {"[%12s]", "[      C:\\App]"},
      {"[%012s]", "[      C:\\App]"},  // "0" pads a string with blanks
      {"[%-012s]", "[C:\\App      ]"},
      {"[%.4s]", "[C:\\A]"},
      {"[%8.4s]", "[    C:\\A]"},
      {"[%-8.4s]", "[C:\\A    ]"},
      {"[%.10s]", "[C:\\App]"},
      {"[%2s]", "[C:\\App]"},         // a width below the length cuts nothing
      {"[%.s] [%.0s]", "[] [%.0s]"},  // "." alone is precision 0; the second stays literal
      {"[%hs]", "[C:\\App]"},
      {"[%ls]", "[C:\\App]"},  // the one argument is shown as the text it is
      {"[%-6.3hs]", "[C:\\   ]"},
      {"%-8s and %.2s", "C:\\App   and %.2s"},
      // Not of that form: literal, and the directory is still there for a later %s.
      {"%0-5s %--5s %hhs %lls %ws %S %5%", "%0-5s %--5s %hhs %lls %ws %S %5%"},
      {"%*s in %s", "%*s in C:\\App"},
      {"%-*s in %.3s", "%-*s in C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, "C:\\App"), c.expected) << c.format;
}

TEST(FormatConfirmText, HugeWidthsAndPrecisionsAreClampedToTheBuffer) {
  // Counts beyond any integer type saturate at the buffer's 259 characters.
  const std::string digits = "99999999999999999999999999";
  EXPECT_EQ(Format("%" + digits + "s", "C:\\App"), std::string(253, ' ') + "C:\\App");
  EXPECT_EQ(Format("%-" + digits + "s|", "C:\\App"), "C:\\App" + std::string(253, ' '));
  EXPECT_EQ(Format("[%." + digits + "s]", "C:\\App"), "[C:\\App]");
  EXPECT_EQ(Format("[%300.2s]", "C:\\App").size(), 259u);
  // A width past the room left is cut with the rest of the message.
  const std::string text = Format(std::string(250, 'x') + "%20s tail", "D");
  EXPECT_EQ(text, std::string(250, 'x') + std::string(9, ' '));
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
