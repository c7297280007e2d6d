// A byte view of text, which the commands hand to the readers of executables and patch data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace patchbuild {

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace patchbuild
