// Placement arithmetic for the backdrop and for centring windows.
#include "ui/placement.h"

#include <climits>
#include <cstdint>

namespace velmora::ui {

namespace {
// Turns percentages and sizes into pixel positions, working in 64 bits where a configured number
// could overflow and narrowing here at the end. ReadPercent supplies the percentages, and both
// backdrop functions place the picture through PercentOffset; CentredPlace is independent of them.
int ClampToInt(std::int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

int ReadPercent(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap is one above INT_MAX so that "-2147483648" still negates to exactly INT_MIN; for a
    // positive number ClampToInt takes the extra one off.
    if (value > std::int64_t{INT_MAX} + 1) value = std::int64_t{INT_MAX} + 1;  // saturate early
  }
  return ClampToInt(negative ? -value : value);
}

int PercentOffset(int percent, int area, int picture) {
  // Negative when the picture is larger than the area: 50 percent of 800 - 200 gives 300, of 800 -
  // 1000 gives -100.
  const std::int64_t span = std::int64_t{area} - picture;
  // C++ integer division truncates toward zero, as the placement rule wants.
  return ClampToInt(std::int64_t{percent} * span / 100);
}

Place HiddenBackdropPlace(int desktop_width, int desktop_height, int picture_width,
                          int picture_height, int percent_x, int percent_y) {
  if (StretchMode(percent_x, percent_y)) return {0, 0, desktop_width, desktop_height};
  return {PercentOffset(percent_x, desktop_width, picture_width),
          PercentOffset(percent_y, desktop_height, picture_height), picture_width, picture_height};
}

Place WindowBackdropPlace(int area_width, int area_height, int picture_width, int picture_height,
                          int percent_x, int percent_y) {
  int x = PercentOffset(percent_x, area_width, picture_width);
  int y = PercentOffset(percent_y, area_height, picture_height);
  // A picture too large for the window keeps its top left corner visible.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  return {x, y, picture_width, picture_height};
}

Place CentredPlace(const Rect& reference, const Rect& desktop, int w, int h) {
  int x = reference.left + (reference.width() - w) / 2;
  int y = reference.top + (reference.height() - h) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Shrinking comes before the edge checks, so that moving back from the right or bottom edge
  // cannot give a negative position. A width of 1000 on an 800 desktop becomes 800 at x = 0.
  if (desktop.right < w) w = desktop.right;
  if (desktop.bottom < h) h = desktop.bottom;
  if (x + w > desktop.right) x = desktop.right - w;
  if (y + h > desktop.bottom) y = desktop.bottom - h;
  return {x, y, w, h};
}

}  // namespace velmora::ui
