/*
 * Turns INI text into one optional byte string per slot. LoadConfigFile reads the file and hands
 * it to ParseConfigText, which lets the INI library pull lines through ReadIniLine and push each
 * value to OnValue. Both callbacks work on the same ParseState: it holds the current line, the
 * slots filled so far and the first error. OnValue decodes a value with DecodeConfigValue before
 * storing it. After the parse the texts go through CheckConfigTexts, and the caller's output is
 * written only when all of that succeeded.
 */
#include "patchbuild/config_ini.h"

#include <ini.h>

#include <cstring>

#include "patchbuild/config_check.h"
#include "patchbuild/file_io.h"
#include "patchbuild/identity.h"
#include "patchbuild/ini_lines.h"

namespace patchbuild {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The library reads lines into a fixed buffer of this many bytes (its build setting); a longer line
// would be split silently, so the reader below refuses it instead.
constexpr int kLibraryLineBuffer = 200;

struct ParseState : IniLines {
  std::string file_name;
  OemConverter* oem = nullptr;
  ConfigTexts* out = nullptr;
  // 0 means not set yet. It serves to find duplicate keys and afterwards gives CheckConfigTexts
  // its line numbers.
  std::array<int, velmora::kSlotCount> set_on_line{};
  int last_slot = -1;
  std::string error;  // first error, with its line
};

// Keeps the first message only, since the library may go on calling OnValue after it has returned
// 0.
void Fail(ParseState* st, const std::string& what) {
  if (st->error.empty()) st->error = st->file_name + ":" + std::to_string(st->line) + ": " + what;
}

// Returns 1 to accept a value and 0 to refuse it, as the library expects. The reason for a refusal
// travels in st->error.
int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  if (IsIdentitySection(section)) return 1;  // read by identity.cpp
  // The comparison heeds case, so [Config] is refused here too; NearestName ignores case and
  // suggests [config].
  if (std::strcmp(section, "config") != 0) {
    std::string what;
    if (*section) {
      what = "unknown section [";
      what += section;
      what += "] (known: [config], [version], [status])";
      constexpr std::string_view kSections[] = {"config", "version", "status"};
      const std::string_view near = NearestName(section, kSections);
      if (!near.empty()) {
        what += "; did you mean [";
        what += near;
        what += "]?";
      }
    } else {
      what = '"';
      what += name;
      what += "\" stands before the [config] section";
    }
    Fail(st, what);
    return 0;
  }
  const int slot = velmora::SlotIndex(name);
  if (slot < 0) {
    std::string what = "unknown key '";
    what += name;
    what += "'";
    const std::string_view near = NearestName(name, velmora::kSlotNames);
    if (!near.empty()) {
      what += "; did you mean '";
      what += near;
      what += "'?";
    } else {
      what += "; the keys are the names of the updater's 31 texts (see the vendor guide)";
    }
    Fail(st, what);
    return 0;
  }
  std::string bytes;
  std::string why;
  // Each continuation line is decoded by itself, so an escape cannot be split across two lines.
  if (!DecodeConfigValue(value, *st->oem, &bytes, &why)) {
    // A character the code page lacks may still be meant for another one.
    if (why.find(" has no byte in ") != std::string::npos)
      why += "; choose the users' code page with --oem-codepage, or write the byte as \\xHH";
    Fail(st, std::string(name) + ": " + why);
    return 0;
  }
  auto& dest = (*st->out)[slot];
  // The library reports a continuation line as another value of the same key. This test must
  // therefore precede the one for duplicates, which would refuse every second line. The pieces are
  // joined with nothing between them: "ab" and "cd" become "abcd", and a line break has to be
  // written as \n.
  if (st->line_continues && slot == st->last_slot && dest) {
    dest->append(bytes);  // a continuation line
    return 1;
  }
  if (st->set_on_line[slot] != 0) {
    Fail(st, std::string(name) + " is given twice (first on line " +
                 std::to_string(st->set_on_line[slot]) + ")");
    return 0;
  }
  st->set_on_line[slot] = st->line;
  st->last_slot = slot;
  dest = std::move(bytes);
  return 1;
}

}  // namespace

bool DecodeConfigValue(std::string_view value, OemConverter& oem, std::string* out,
                       std::string* err) {
  std::string result;
  std::size_t run = 0;  // start of the plain UTF-8 run not yet converted
  auto flush = [&](std::size_t upto) {
    return oem.Convert(value.substr(run, upto - run), &result, err);
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') continue;
    // The plain text before the escape is converted first, so that result keeps the order of the
    // input. Searching byte by byte is sound because a backslash never occurs inside a multi-byte
    // UTF-8 character.
    if (!flush(i)) return false;
    if (i + 1 >= value.size()) {
      *err = "a lone \\ ends the text (write \\\\ for a backslash)";
      return false;
    }
    const char c = value[i + 1];
    std::size_t used = 2;
    switch (c) {
      case 'n':
        result += '\n';
        break;
      case 'r':
        result += '\r';
        break;
      case 't':
        result += '\t';
        break;
      case '\\':
        result += '\\';
        break;
      case 'x': {
        const int hi = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
        const int lo = i + 3 < value.size() ? HexDigit(value[i + 3]) : -1;
        if (hi < 0 || lo < 0) {
          *err = "\\x at position " + std::to_string(i + 1) + " wants two hex digits";
          return false;
        }
        if (hi == 0 && lo == 0) {
          *err = "\\x00 at position " + std::to_string(i + 1) + ": a text cannot hold a NUL byte";
          return false;
        }
        result += static_cast<char>(hi * 16 + lo);
        used = 4;
        break;
      }
      default:
        *err = "unknown escape \\";
        *err += c;
        *err += " at position " + std::to_string(i + 1) + " (known: \\n \\r \\t \\\\ \\xHH)";
        return false;
    }
    // used counts the backslash too, and the loop adds the last step. In "a\tb" the backslash is
    // at 1, so i becomes 2 and run 3, where "b" starts.
    i += used - 1;
    run = i + 1;
  }
  if (!flush(value.size())) return false;
  *out = std::move(result);
  return true;
}

bool ParseConfigText(std::string_view ini, const std::string& file_name, OemConverter& oem,
                     ConfigTexts* out, std::string* err, std::vector<std::string>* warnings) {
  ParseState st;
  st.text = ini;
  st.file_name = file_name;
  st.oem = &oem;
  ConfigTexts result;
  st.out = &result;
  const int r = ini_parse_stream(ReadIniLine, static_cast<IniLines*>(&st), OnValue, &st);
  if (st.too_long) {
    *err = file_name + ":" + std::to_string(st.line) + ": line is longer than " +
           std::to_string(kLibraryLineBuffer - 2) +
           " bytes; continue a long text on lines that begin with a blank";
    return false;
  }
  // Must be asked before r: a refusal by OnValue makes r nonzero as well, and the general message
  // below would hide the precise one.
  if (!st.error.empty()) {
    *err = st.error;
    return false;
  }
  if (r != 0) {
    *err =
        file_name + ":" + std::to_string(r) + ": not a section, a comment or a name = value line";
    return false;
  }
  std::vector<std::string> found;
  // Warnings are collected in found first, so a failed check leaves the caller's list untouched.
  if (!CheckConfigTexts(result, st.set_on_line, file_name, &found, err)) return false;
  if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
  *out = std::move(result);
  return true;
}

bool LoadConfigFile(const std::string& path, OemConverter& oem, ConfigTexts* out, std::string* err,
                    std::vector<std::string>* warnings) {
  std::string text;
  if (!ReadFile(path, &text, err)) return false;
  return ParseConfigText(text, path, oem, out, err, warnings);
}

}  // namespace patchbuild
