#include "patchbuild/name_fold.h"

#include <locale.h>
#include <wctype.h>

namespace patchbuild {
namespace {

// The C.UTF-8 locale's case tables cover all of Unicode; the process's own locale is left alone.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Bytes that do not start a UTF-8 character are kept apart from every character by a code that no
// character has (the low surrogates, as other tools escape such bytes).
constexpr char32_t kRawByteBase = 0xDC00;

// The next character of `s` at `*i`, which moves past it.
char32_t NextChar(std::string_view s, std::size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  const std::size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
  if (n == 0 || *i + n > s.size()) {
    ++*i;
    return kRawByteBase + b;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[*i + k]);
    if ((t & 0xC0) != 0x80) {
      ++*i;
      return kRawByteBase + b;
    }
    c = c << 6 | (t & 0x3F);
  }
  *i += n;
  return c;
}

}  // namespace

bool CaseFoldingAvailable() {
  return UnicodeLocale() != static_cast<locale_t>(0);
}

std::u32string FoldCase(std::string_view utf8_path) {
  const locale_t loc = UnicodeLocale();
  std::u32string key;
  key.reserve(utf8_path.size());
  for (std::size_t i = 0; i < utf8_path.size();) {
    const char32_t c = NextChar(utf8_path, &i);
    if (c >= kRawByteBase && c < kRawByteBase + 0x100) {
      key += c;
    } else if (c < 0x80 || loc == static_cast<locale_t>(0)) {
      key += c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    } else {
      key += static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    }
  }
  return key;
}

}  // namespace patchbuild
