// The ConfirmDialog's message: the configured format text with the located directory put in. The
// format comes from a vendor's configuration, so it is expanded by a small fixed rule instead of a
// printf-style call that would trust its conversions.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::ui {

// The message buffer: at most 259 characters and the NUL.
inline constexpr std::size_t kConfirmTextBufferSize = 260;

// The first "%s" shows `directory`, every "%%" shows one "%"; anything else, later "%s" included,
// is copied as it stands. The result is cut to out.size() - 1 characters and NUL-terminated.
void FormatConfirmText(std::string_view format, std::string_view directory, std::span<char> out);

}  // namespace velmora::ui
