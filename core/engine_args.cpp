/*
 * Cuts a command line into parts, tells switches from plain arguments and takes a switch apart;
 * the quoted flag set while splitting keeps a quoted "/x" an argument.
 */
#include "core/engine_args.h"

namespace velmora {
namespace {
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
bool Blank(char c) {
  return c == ' ' || c == '\t';
}
}  // namespace

std::vector<EnginePart> SplitEngineCommandLine(std::string_view line) {
  std::vector<EnginePart> parts;
  std::size_t i = 0;
  while (i < line.size()) {
    if (Blank(line[i])) {
      ++i;
      continue;
    }
    EnginePart part;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      // Without a closing quote the part runs to the end of the line; a bare pair of quotes gives
      // an empty part, which is kept.
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      part.text.assign(line.substr(i + 1, end - i - 1));
      part.quoted = true;
      i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && !Blank(line[end])) ++end;
      part.text.assign(line.substr(i, end - i));
      i = end;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

bool IsSwitch(const EnginePart& part) {
  return !part.quoted && !part.text.empty() && (part.text[0] == '/' || part.text[0] == '-');
}

EngineSwitch ParseSwitch(std::string_view part) {
  EngineSwitch s;
  if (part.empty()) return s;
  std::string_view body = part.substr(1);
  // Three characters are needed: "/no" is the switch n with rest "o", while "/nob" is b negated.
  if (body.size() >= 3 && Lower(body[0]) == 'n' && Lower(body[1]) == 'o') {
    s.negated = true;
    body.remove_prefix(2);
  }
  if (body.empty()) return s;
  s.letter = Lower(body[0]);
  // A view into the caller's text, which must outlive the result.
  s.rest = body.substr(1);
  return s;
}

}  // namespace velmora
