/*
 * Converts text between UTF-8 and a numbered code page through iconv. OemConverter keeps one iconv
 * handle for its lifetime and stops at the first character it cannot convert. OemDecoder uses
 * iconv only in its constructor, to fill a table for the upper 128 bytes, and afterwards decodes
 * byte by byte from that table. Check ok() after constructing either one.
 */
#include "patchbuild/oem_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace patchbuild {
namespace {

// The UTF-8 character that `rest` starts with, quoted, or its first byte in hex when it is not one.
std::string Describe(std::string_view rest) {
  if (rest.empty()) return "end of text";
  const auto b = static_cast<unsigned char>(rest[0]);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes; a continuation byte such as
  // 0xA4 matches no case and gives 0.
  std::size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
  bool valid = n != 0 && n <= rest.size();
  for (std::size_t i = 1; valid && i < n; ++i)
    valid = (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80;
  if (!valid) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    std::string what = "byte ";
    what += hex;
    what += " (not UTF-8)";
    return what;
  }
  std::string quoted = "\"";
  quoted.append(rest.substr(0, n));
  quoted += '"';
  return quoted;
}

}  // namespace

OemConverter::OemConverter(int codepage, std::string kind)
    : codepage_(codepage), kind_(std::move(kind)) {
  const std::string name = "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  // iconv_open reports failure as -1, not null; leaving handle_ null is what makes ok() false.
  if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

OemConverter::~OemConverter() {
  if (handle_) iconv_close(static_cast<iconv_t>(handle_));
}

bool OemConverter::Convert(std::string_view text, std::string* out, std::string* err) {
  auto cd = static_cast<iconv_t>(handle_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char buf[256];
    char* o = buf;
    std::size_t o_left = sizeof buf;
    // Moves `in` and `in_left` past what was converted, so the next round resumes there.
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the result is looked at, so after a failure `out` still holds the text
    // converted up to that point.
    out->append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // Only the 256-byte buffer was full; the next round starts with an empty one.
    if (errno == E2BIG) continue;
    // Counts bytes, not characters: in "ä€" for code page 437 the euro sign follows a two-byte
    // character, so `at` is 2 and the message says position 3.
    const std::size_t at = text.size() - in_left;
    const std::string what = Describe(text.substr(at));
    // EILSEQ can mean malformed input as well as a character without a byte; the opening quote
    // from Describe tells that the character was well formed.
    if (errno == EILSEQ && what.front() == '"')
      *err = "character " + what + " at position " + std::to_string(at + 1) + " has no byte in " +
             kind_ + " code page " + std::to_string(codepage_);
    else
      *err = what + " at position " + std::to_string(at + 1) + " is not valid UTF-8";
    return false;
  }
  return true;
}

}  // namespace patchbuild

namespace patchbuild {

OemDecoder::OemDecoder(int codepage) {
  const std::string name = "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  // Each byte is tried alone; one that is no character by itself leaves its entry empty.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1))
      high_[b - 0x80].assign(out, static_cast<std::size_t>(op - out));
  }
  iconv_close(cd);
  ok_ = true;
}

std::string OemDecoder::ToConfigSyntax(std::string_view oem) const {
  std::string out;
  for (const char ch : oem) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\n':
        out += "\\n";
        // Goes on to the next byte of the loop, past the general handling below.
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    // A value's outer blanks and a ";" after a blank would be lost when read back.
    const bool lost = (b == ' ' && out.empty()) ||
                      (b == ';' && !out.empty() && (out.back() == ' ' || out.back() == '\t'));
    // For example, a blank, "z", a blank and ";" come out as \x20z \x3B: the inner blank can stay
    // as it is.
    if (b >= 0x20 && b < 0x7F && !lost) {
      out += ch;
    } else if (b >= 0x80 && !high_[b - 0x80].empty()) {
      out += high_[b - 0x80];
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  // Whether a blank is the last one is known only here. Escaping one is enough: after "a" and two
  // blanks the result is "a \x20", where the first blank is now an inner one.
  if (!out.empty() && out.back() == ' ') {
    out.pop_back();
    out += "\\x20";
  }
  return out;
}

std::string OemDecoder::ToUtf8(std::string_view bytes) const {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else if (!high_[b - 0x80].empty())
      out += high_[b - 0x80];
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

}  // namespace patchbuild
