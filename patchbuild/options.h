// Small helpers that the commands share for numbers and byte views.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace patchbuild {

// A whole decimal number above 0.
bool ParsePositive(std::string_view text, int* value);

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace patchbuild
