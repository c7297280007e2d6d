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
// Widths and precisions above this are taken as this: no field can be wider than the buffer.
inline constexpr std::size_t kConfirmFieldLimit = kConfirmTextBufferSize - 1;

// The first string conversion, written %[-][0][width][.precision][h|l]s, shows `directory` as the
// C formatting would: cut to the precision, padded with blanks to the width (on the right with
// "-"; "0" pads with blanks too, as it does for strings); every "%%" shows one "%". Anything else
// is copied as it stands: a second string conversion, other conversions (%d, %n, %x, %*s, ...),
// a lone "%". The result is cut to out.size() - 1 characters and NUL-terminated.
void FormatConfirmText(std::string_view format, std::string_view directory, std::span<char> out);

}  // namespace velmora::ui
