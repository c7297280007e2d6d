#include "patchbuild/ansi_names_fs.h"

#include <iconv.h>

#include <cerrno>

namespace patchbuild {
namespace {

void* Open(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

// Converts all of `in`; on a byte sequence without a form on the other side, false, or (with
// `replace`) U+FFFD for one byte and on.
bool Recode(void* handle, std::string_view in, std::string* out, bool replace) {
  auto cd = static_cast<iconv_t>(handle);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  while (il > 0) {
    char buf[256];
    char* op = buf;
    std::size_t ol = sizeof buf;
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    out->append(buf, static_cast<std::size_t>(op - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (!replace) return false;
    *out += "\xEF\xBF\xBD";
    ++ip;
    --il;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// The length of the UTF-8 sequence of two bytes or more at the start of `s`, 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n;
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto t = static_cast<unsigned char>(s[i]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

CodepageNames::CodepageNames(int codepage) {
  const std::string name = "CP" + std::to_string(codepage);
  to_utf8_ = Open("UTF-8", name);
  from_utf8_ = Open(name, "UTF-8");
}

CodepageNames::~CodepageNames() {
  if (to_utf8_) iconv_close(static_cast<iconv_t>(to_utf8_));
  if (from_utf8_) iconv_close(static_cast<iconv_t>(from_utf8_));
}

bool CodepageNames::ToUtf8(std::string_view ansi, std::string* out) const {
  out->clear();
  return Recode(to_utf8_, ansi, out, false);
}

bool CodepageNames::FromUtf8(std::string_view utf8, std::string* out) const {
  out->clear();
  return Recode(from_utf8_, utf8, out, false);
}

std::string CodepageNames::TextToUtf8(std::string_view text) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run in the code page ends where a UTF-8 sequence begins. (A code page text that happens
    // to read as UTF-8, "Ã©" in 1252, is shown as that; names rarely hold such pairs.)
    std::size_t end = i;
    while (end < text.size() && Utf8SequenceAt(text.substr(end)) == 0) ++end;
    Recode(to_utf8_, text.substr(i, end - i), &out, true);
    if (end == text.size()) break;
    const std::size_t n = Utf8SequenceAt(text.substr(end));
    out.append(text.substr(end, n));
    i = end + n;
  }
  return out;
}

std::string AnsiNamesFileSystem::Join(std::string_view dir, std::string_view relative) const {
  std::string utf8;
  // A name that has no UTF-8 form (a byte the code page leaves undefined) can only have come from
  // a patch that was not made by this tool; it goes to the disk as it is.
  if (!names_.ToUtf8(relative, &utf8)) utf8.assign(relative);
  return inner_.Join(dir, utf8);
}

bool AnsiNamesFileSystem::List(const std::string& dir, std::vector<std::string>* names,
                               Error* err) {
  std::vector<std::string> on_disk;
  if (!inner_.List(dir, &on_disk, err)) return false;
  names->clear();
  for (const std::string& n : on_disk) {
    std::string ansi, back;
    // Kept only when the way back gives the same name, so that Join finds this entry again.
    if (names_.FromUtf8(n, &ansi) && names_.ToUtf8(ansi, &back) && back == n)
      names->push_back(std::move(ansi));
  }
  return true;
}

}  // namespace patchbuild
