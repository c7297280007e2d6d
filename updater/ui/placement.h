// Where the backdrop picture and the dialogs go on the screen. Pure arithmetic, kept apart from the
// window code so that the rules can be checked without a screen.
#pragma once

#include <string_view>

namespace velmora::ui {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Place {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Place&) const = default;
};

// A percentage slot read as a signed decimal: leading white space, an optional sign, the digits up
// to the first non-digit; no digits give 0. Values beyond the int range saturate.
int ReadPercent(std::string_view text);

// Either percentage over 100 stretches the picture over the whole area.
inline bool StretchMode(int percent_x, int percent_y) {
  return percent_x > 100 || percent_y > 100;
}

// percent * (area - picture) / 100, truncated toward zero, clamped to the int range so that a wild
// percentage cannot overflow.
int PercentOffset(int percent, int area, int picture);

// The backdrop popup's place and size in hidden mode: the whole desktop when stretching, else the
// picture's own size at the percentage place (not clamped, so it may start off screen).
Place HiddenBackdropPlace(int desktop_width, int desktop_height, int picture_width,
                          int picture_height, int percent_x, int percent_y);

// Where a picture at its own size is drawn inside a normal window's client area: the percentage
// place, raised to 0 when not positive.
Place WindowBackdropPlace(int area_width, int area_height, int picture_width, int picture_height,
                          int percent_x, int percent_y);

// A window of size (w, h) centred over `reference`, moved onto the desktop and shrunk to it. The
// desktop's left and top are 0.
Place CentredPlace(const Rect& reference, const Rect& desktop, int w, int h);

}  // namespace velmora::ui
