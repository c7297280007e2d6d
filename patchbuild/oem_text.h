// Vendors write configuration texts in UTF-8; the updater reads them in the OEM code page of the
// user's machine. This converts one to the other and refuses, by name, characters that the chosen
// code page has no byte for, so that nothing is silently replaced by a question mark.
#pragma once

#include <string>
#include <string_view>

namespace patchbuild {

class OemConverter {
 public:
  // `codepage` is the OEM code page number (437, 850, 866, ...).
  explicit OemConverter(int codepage);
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
  void* handle_ = nullptr;  // iconv_t
};

}  // namespace patchbuild
