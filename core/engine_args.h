// How an engine reads the switch string that the updater hands it: parts separated by blanks and
// tabs, a part that begins with a double quote running to the next double quote (no other
// escaping), and switches named by their first letter or by "no" and a letter, in any case.
// Shared by the real engine and the scripted stand-in that the tests use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct EnginePart {
  std::string text;     // without the quotes
  bool quoted = false;  // it began with a double quote
};

std::vector<EnginePart> SplitEngineCommandLine(std::string_view line);

struct EngineSwitch {
  char letter = 0;        // lower case; 0 when the part has no letter
  bool negated = false;   // written as "no" and the letter
  std::string_view rest;  // what follows the letter (the drive list of "/d")
};

// A part that begins with "/" or "-" (and is not quoted) is a switch.
bool IsSwitch(const EnginePart& part);
EngineSwitch ParseSwitch(std::string_view part);

}  // namespace velmora
