// The engine callback's pure decisions (percent of a progress step, when to stop the engine, the
// title lines, bounded handling of engine texts), kept free of Windows so they can be tested
// natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

// An engine text that holds no NUL within this many bytes is taken as its first this-many bytes,
// so that a malformed payload is never read without end.
inline constexpr std::size_t kPayloadTextBound = 32768;
// The first title line: 99 characters and the terminator.
inline constexpr std::size_t kFirstTitleLineSize = 100;
// The status line formed for a file name.
inline constexpr std::size_t kStatusTextSize = 300;

// The file percent of a progress step: the low 16 bits in units of 1/32768, rounded down.
std::int32_t FilePercentFromProgress(std::int32_t progress);

// True when the callback is to answer null so that the engine stops.
bool ShouldStopEngine(bool abort_requested, std::int32_t files_remaining);

// Length of `text` up to its NUL, looking at no more than `bound` bytes (null counts as empty).
std::size_t BoundedTextLength(const char* text, std::size_t bound);

// Writes `first` followed by `second` into `out`, cut at out's last byte, always NUL-terminated.
// Returns the length written.
std::size_t JoinCut(std::string_view first, std::string_view second, std::span<char> out);

// The stored first title line and whether it has been filled; both persist for the whole run.
struct TitleLineState {
  char first[kFirstTitleLineSize] = {};
  bool filled = false;
};

// Takes the title lines from a non-empty engine title text of `length` bytes (NUL-terminated at
// `length`), which it cuts in place at a line feed. The first such text fills the stored first line
// and shows nothing: the result is null. Every later one gives the second line to show together
// with state->first. A first text without a line feed leaves the first line empty (but filled), so
// that the later texts still show.
const char* TakeTitleText(char* text, std::size_t length, TitleLineState* state);

}  // namespace velmora
