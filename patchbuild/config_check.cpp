/*
 * Judges the decoded texts of a configuration file slot by slot and words the complaints.
 * CheckConfigTexts makes five passes: filters, yes/no switches, option letters, colours and the
 * hatch. Only the filter pass can fail, and it runs first, so an error returns before a warning
 * has been added. A slot without a value was not named in the file and is skipped, which is
 * different from a slot that was set to an empty text. NearestName stands apart from these passes:
 * the parser in config_ini.cpp uses it to suggest a name for a misspelt section or key.
 */
#include "patchbuild/config_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "updater/config/names.h"
#include "updater/config/template_block.h"

namespace patchbuild {
namespace {

using velmora::ConfigSlot;

// Folds ASCII letters only and asks no locale, so OEM bytes from 0x80 up pass through unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  // Without this test a text of blanks alone would reach substr with npos as its start, which
  // throws.
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// A byte as the configuration file would write it.
std::string Shown(char c) {
  const auto b = static_cast<unsigned char>(c);
  // The range starts at 0x21, so a blank is shown as \x20 and stays visible inside the quotes of a
  // warning.
  if (b >= 0x21 && b < 0x7F) return std::string(1, c);
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  return hex;
}

// Levenshtein distance with ASCII letters folded.
std::size_t Distance(std::string_view a, std::string_view b) {
  // One row is enough: before round i, row[j] holds the distance between the first i - 1 letters
  // of a and the first j of b. Overwriting it loses the value the next column needs for a
  // substitution, so up saves it and diag carries it on. "statu" against "status" gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diag + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0u : 1u)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The yes/no slots: any text switches them on. What "on" does, for the warning.
struct SwitchSlot {
  ConfigSlot slot;
  const char* on_means;
};
constexpr SwitchSlot kSwitchSlots[] = {
    {ConfigSlot::NoLocate, "the user is not asked where the installation is"},
    {ConfigSlot::ExtraSwitchR, "read-only files are replaced"},
    {ConfigSlot::RefreshInstalledEngine, "the engine in the Windows folder is replaced"},
    {ConfigSlot::NoDelayCopy, "a file in use is an error"},
    {ConfigSlot::DriveSearch, "whole drives are searched"},
};

// The whole text must be one of the words once blanks are cut and case is folded: " No " counts,
// "no thanks" does not. An empty text is not matched, because it really leaves the switch off.
bool ReadsLikeNo(std::string_view value) {
  const std::string v = LowerAscii(Trim(value));
  for (const char* no : {"no", "n", "0", "false", "off", "none", "disabled"})
    if (v == no) return true;
  return false;
}

constexpr std::string_view kOptionLetters = "bceipstum";

// Tests the shape only; AllHex looks at the digits. "0x12345G" therefore passes here and gets the
// warning about digits, while "0xFFF" fails and is reported as naming no colour.
bool IsHexValue(std::string_view text) {
  return text.size() == 8 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool AllHex(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string ColourNames() {
  std::string names;
  for (const NameRow& row : kColourNames) {
    // A row with an empty name ends the table; rows after it would not be listed.
    if (row.name.empty()) break;
    if (!names.empty()) names += ", ";
    names += LowerAscii(row.name);
  }
  return names;
}

std::string HatchNames() {
  std::string names;
  for (const NameRow& row : kHatchNames) {
    if (row.name.empty()) break;
    if (!names.empty()) names += ", ";
    names += LowerAscii(row.name);
  }
  return names;
}

// An error in a filter text, or empty. The updater turns every "&" into the NUL that ends an
// entry and relies on the text's own NUL to close the list.
std::string FilterProblem(std::string_view f) {
  if (f.empty()) return {};
  // This must come before the loop, which counts on finding an "&" every time. With none left,
  // find returns npos, b = e + 1 wraps to 0 and the loop would start over without end.
  if (f.back() != '&')
    return "does not end with \"&\", so the updater's list would run on into the next text; "
           "end every description and pattern with \"&\" (\"All Files&*.*&\")";
  std::size_t parts = 0;
  for (std::size_t b = 0; b < f.size();) {
    const std::size_t e = f.find('&', b);
    if (e == b) return "holds an empty entry (\"&&\"), which would end the list there";
    ++parts;
    b = e + 1;
  }
  // "All Files&*.*&" has its separators at 9 and 13, which makes two parts, one pair, and is
  // accepted.
  if (parts % 2 != 0)
    return "has a description without its pattern; entries come in pairs "
           "(\"Text files&*.txt&All Files&*.*&\")";
  return {};
}

}  // namespace

std::string_view NearestName(std::string_view name, std::span<const std::string_view> known) {
  std::string_view best;
  std::size_t best_distance = SIZE_MAX;
  for (std::string_view k : known) {
    const std::size_t d = Distance(name, k);
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  // Near enough: a third of the letters may be wrong, and at least two.
  const std::size_t allowed = std::max<std::size_t>(2, name.size() / 3);
  // Five letters allow max(2, 5 / 3) = 2 errors, twelve allow 4. On a tie the earlier name in
  // known wins. With known empty, best_distance is still SIZE_MAX and the result is empty. The
  // view returned refers to the characters behind known, so those must outlive it.
  return best_distance <= allowed ? best : std::string_view();
}

bool CheckConfigTexts(const ConfigTexts& texts, const ConfigLines& lines,
                      const std::string& file_name, std::vector<std::string>* warnings,
                      std::string* err) {
  // lines[i] is 0 for a slot the file does not name, so call this only after text(s) was found to
  // hold a value.
  auto where = [&](ConfigSlot s) {
    const int i = static_cast<int>(s);
    return file_name + ":" + std::to_string(lines[i]) + ": " + std::string(velmora::kSlotNames[i]);
  };
  auto text = [&](ConfigSlot s) -> const std::optional<std::string>& {
    return texts[static_cast<int>(s)];
  };
  auto warn = [&](std::string what) {
    if (warnings) warnings->push_back(std::move(what));
  };

  for (ConfigSlot s : {ConfigSlot::LocateFilter, ConfigSlot::FindFilter}) {
    if (!text(s)) continue;
    const std::string problem = FilterProblem(*text(s));
    if (!problem.empty()) {
      *err = where(s) + " " + problem;
      return false;
    }
  }

  for (const SwitchSlot& sw : kSwitchSlots) {
    if (!text(sw.slot) || !ReadsLikeNo(*text(sw.slot))) continue;
    const std::string name(velmora::kSlotNames[static_cast<int>(sw.slot)]);
    warn(where(sw.slot) + " = " + *text(sw.slot) + " switches it on (any text does: " +
         sw.on_means + "); to switch it off, leave the value empty: '" + name + " ='");
  }

  for (ConfigSlot s :
       {ConfigSlot::OptionsOn, ConfigSlot::OptionsChangeable, ConfigSlot::OptionsNotPassed}) {
    const auto& t = text(s);
    // The template's own text holds more than letters; taken back as it is, it is no slip.
    if (!t || *t == kTemplateTexts[static_cast<int>(s)]) continue;
    const std::string known =
        std::string(kOptionLetters) + (s == ConfigSlot::OptionsChangeable ? "d" : "");
    std::string unknown;
    // Each unknown byte is listed at most once, in the case it was written in: "BxxY" gives "xY",
    // as B folds to a known letter and the second x is already there.
    for (char c : *t)
      if (known.find(Lower(c)) == std::string::npos && unknown.find(Shown(c)) == std::string::npos)
        unknown += Shown(c);
    if (!unknown.empty())
      warn(where(s) + ": '" + unknown + "' " + (unknown.size() == 1 ? "is no" : "are no") +
           " option letter" + (unknown.size() == 1 ? "" : "s") +
           " and will do nothing (the letters are " + known + ")");
  }

  for (ConfigSlot s :
       {ConfigSlot::Background, ConfigSlot::FileBarColour, ConfigSlot::OverallBarColour}) {
    const auto& t = text(s);
    if (!t || t->empty() || LookupName(kColourNames, *t) >= 0) continue;
    if (s == ConfigSlot::Background && LowerAscii(*t) == "hidden") continue;
    if (IsHexValue(*t)) {
      if (!AllHex(t->substr(2)))
        warn(where(s) + ": '" + *t +
             "' is not a colour value: after 0x come six hex digits (0xBBGGRR), and the updater "
             "would read only those before the first other character");
      continue;
    }
    warn(where(s) + ": '" + *t + "' names no colour, so the updater keeps its own; use " +
         (s == ConfigSlot::Background ? "hidden, " : "") + ColourNames() + " or 0xBBGGRR");
  }
  if (const auto& t = text(ConfigSlot::HatchStyle);
      t && !t->empty() && LookupName(kHatchNames, *t) < 0)
    warn(where(ConfigSlot::HatchStyle) + ": '" + *t +
         "' names no hatch, so the updater keeps its own; use " + HatchNames());
  return true;
}

}  // namespace patchbuild
