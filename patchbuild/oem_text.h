// Vendors write configuration texts in UTF-8; the updater reads them in the OEM code page of the
// user's machine. This converts one to the other and refuses, by name, characters that the chosen
// code page has no byte for, so that nothing is silently replaced by a question mark.
#pragma once

#include <string>
#include <string_view>

namespace patchbuild {

class OemConverter {
 public:
  // `codepage` is the code page number (437, 850, 866, ...); `kind` names it in messages (the
  // same conversion turns file names into the ANSI code page).
  explicit OemConverter(int codepage, std::string kind = "OEM");
  ~OemConverter();
  OemConverter(const OemConverter&) = delete;
  OemConverter& operator=(const OemConverter&) = delete;

  // False when the code page is not known to the system's converter.
  bool ok() const { return handle_ != nullptr; }
  int codepage() const { return codepage_; }

  // Converts UTF-8 `text` to OEM bytes appended to `out`. On a character the code page cannot hold,
  // or bytes that are not UTF-8, fails with `err` naming the character and its position.
  bool Convert(std::string_view text, std::string* out, std::string* err);

 private:
  int codepage_;
  std::string kind_;
  void* handle_ = nullptr;  // iconv_t
};

}  // namespace patchbuild

namespace patchbuild {

// The other way, for showing a block: OEM bytes as UTF-8 in the configuration file's own syntax
// (\n \r \t \\ for those bytes, \xHH for other control bytes and bytes without a character), so
// that what `show` prints can be pasted back into a configuration file; or as plain UTF-8 text (for
// JSON, and for names in the ANSI code page).
class OemDecoder {
 public:
  explicit OemDecoder(int codepage);
  bool ok() const { return ok_; }
  std::string ToConfigSyntax(std::string_view oem) const;
  // The text as UTF-8; a byte that the code page has no character for becomes U+FFFD.
  std::string ToUtf8(std::string_view bytes) const;

 private:
  bool ok_ = false;
  std::string high_[128];  // UTF-8 of the bytes 0x80..0xFF; empty when there is none
};

}  // namespace patchbuild
