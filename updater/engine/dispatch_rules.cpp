// The engine callback's pure decisions; see dispatch_rules.h.
#include "engine/dispatch_rules.h"

#include <algorithm>
#include <cstring>

namespace velmora {

std::int32_t FilePercentFromProgress(std::int32_t progress) {
  const std::uint32_t low = static_cast<std::uint32_t>(progress) & 0xFFFFu;
  // The product stays below 2^32, at most 65535 * 100; 16384 gives 50, 32768 gives 100 and 65535
  // gives 199.
  return static_cast<std::int32_t>(low * 100u / 32768u);
}

bool ShouldStopEngine(bool abort_requested, std::int32_t files_remaining) {
  // Once the count is zero an abort no longer stops the engine; a negative count still lets it.
  return abort_requested && files_remaining != 0;
}

std::size_t BoundedTextLength(const char* text, std::size_t bound) {
  if (text == nullptr) return 0;
  const void* nul = std::memchr(text, '\0', bound);
  // A result equal to `bound` means no NUL was found, which is how PayloadText knows to make a
  // terminated copy.
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : bound;
}

std::size_t JoinCut(std::string_view first, std::string_view second, std::span<char> out) {
  if (out.empty()) return 0;
  const std::size_t room = out.size() - 1;
  const std::size_t a = std::min(first.size(), room);
  // `a` never exceeds `room`, so the subtraction cannot wrap. With 8 bytes out, "abcde" and "xyz"
  // give "abcdexy" and 7.
  const std::size_t b = std::min(second.size(), room - a);
  std::memcpy(out.data(), first.data(), a);
  std::memcpy(out.data() + a, second.data(), b);
  out[a + b] = '\0';
  return a + b;
}

namespace {

bool IsLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Cuts [begin, end) at its first line feed by writing a NUL there; returns the new end.
char* CutAtLineFeed(char* begin, char* end) {
  char* lf = std::find(begin, end, '\n');
  if (lf != end) *lf = '\0';
  return lf;
}

char* SkipLeadingSpace(char* begin, char* end) {
  while (begin != end && IsLeadingSpace(*begin)) ++begin;
  return begin;
}

}  // namespace

const char* TakeTitleText(char* text, std::size_t length, TitleLineState* state) {
  char* end = text + length;
  if (!state->filled) {
    char* lf = std::find(text, end, '\n');
    std::size_t n = 0;
    if (lf != end) {
      // The stored line is the one after the first line feed: "x\n  Abc\ny" stores "Abc". A line
      // feed at the very end stores an empty line.
      char* candidate = lf + 1;
      char* candidate_end = CutAtLineFeed(candidate, end);
      candidate = SkipLeadingSpace(candidate, candidate_end);
      n = std::min(static_cast<std::size_t>(candidate_end - candidate), kFirstTitleLineSize - 1);
      std::memcpy(state->first, candidate, n);
    }
    state->first[n] = '\0';
    state->filled = true;
    return nullptr;
  }
  // Cutting comes before skipping, so a text that starts with a line feed gives an empty line, not
  // the line after it. The result points into `text`.
  end = CutAtLineFeed(text, end);
  return SkipLeadingSpace(text, end);
}

}  // namespace velmora
