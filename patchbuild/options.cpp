/*
 * Reads a whole text as a decimal int above zero; on any other input `value` stays untouched.
 */
#include "patchbuild/options.h"

#include <charconv>

namespace patchbuild {

bool ParsePositive(std::string_view text, int* value) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return false;
  *value = v;
  return true;
}

}  // namespace patchbuild
