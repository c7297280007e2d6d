// Reads the five dialog templates back from the compiled resources and checks each against its
// layout: style, size, caption, font and every control with its id, class, text, style bits, place
// and order (the order is the tab order).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "updater/resources/resource_ids.h"

namespace {

// One control as stored in a template. Load walks the raw resource once, front to back, and fills
// a Template with these items; CheckTemplate compares that with a table of Expected rows, index by
// index, so a moved control fails even if nothing else changed. The tests supply the tables and
// use ButtonKind where a bit test is too weak.
struct Item {
  DWORD style = 0;
  int id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string cls;
  std::string text;
};

// The dialog's own fields, and its items in stored order.
struct Template {
  DWORD style = 0;
  short cx = 0, cy = 0;
  std::string caption;
  // Stays 0, with an empty font name, when the template lacks DS_SETFONT.
  int font_size = 0;
  std::string font;
  std::vector<Item> items;
};

// Reads a UTF-16 text or ordinal field of a template and moves past it.
std::string ReadSz(const WORD*& p) {
  // Each 16-bit unit is cut to its low byte, which is enough for the plain ASCII texts expected
  // here.
  std::string out;
  while (*p) out += static_cast<char>(*p++);
  // The terminator belongs to the field: an empty text is a single zero word and still moves p by
  // one.
  ++p;
  return out;
}
// A field starting with 0xFFFF holds an ordinal in the next word; anything else is text, including
// the lone zero word of an absent menu or class. The predefined class ordinals become names, so a
// class compares the same however it was stored.
std::string ReadSzOrOrdinal(const WORD*& p) {
  if (*p == 0xFFFF) {
    const WORD ordinal = p[1];
    p += 2;
    switch (ordinal) {
      case 0x80:
        return "BUTTON";
      case 0x81:
        return "EDIT";
      case 0x82:
        return "STATIC";
      default: {
        std::string s = std::to_string(ordinal);
        // Other ordinals stay visible in a failure message: 0x83 gives "#131".
        s.insert(s.begin(), '#');
        return s;
      }
    }
  }
  return ReadSz(p);
}
// Rounds up to a multiple of four and leaves aligned addresses alone: 0x1002 becomes 0x1004, and
// 0x1004 stays.
const WORD* AlignDword(const WORD* p) {
  return reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR{3});
}

// Looks in the running test program itself, so the templates must be linked into it. Items are
// appended, so pass a fresh Template. Returns false when the resource can't be found or locked.
bool Load(const char* name, Template* t) {
  // The cast is needed because RT_DIALOG is a wide-string pointer in UNICODE builds.
  HRSRC r = FindResourceA(nullptr, name, reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (!r) return false;
  const auto* dt = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, r)));
  if (!dt) return false;
  t->style = dt->style;
  t->cx = dt->cx;
  t->cy = dt->cy;
  // The variable-length fields follow the fixed header directly. They carry no offsets, so each
  // must be read in order, even the unused ones, to find the next.
  const WORD* p = reinterpret_cast<const WORD*>(dt + 1);
  ReadSzOrOrdinal(p);  // menu
  ReadSzOrOrdinal(p);  // class
  t->caption = ReadSz(p);
  // The size and font name are stored only with this style; reading them without it would consume
  // the first control's data.
  if (dt->style & DS_SETFONT) {
    t->font_size = *p++;
    t->font = ReadSz(p);
  }
  for (int i = 0; i < dt->cdit; ++i) {
    // Each control starts on a DWORD boundary, while the texts before it may end on any word.
    p = AlignDword(p);
    const auto* it = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    Item item;
    item.style = it->style;
    // The stored id is an unsigned word; through short, 0xFFFF becomes the -1 that the tables use
    // for static labels.
    item.id = static_cast<short>(it->id);
    item.x = it->x;
    item.y = it->y;
    item.cx = it->cx;
    item.cy = it->cy;
    p = reinterpret_cast<const WORD*>(it + 1);
    // Class names are matched without regard to case (an ordinal or a name may be stored).
    item.cls = ReadSzOrOrdinal(p);
    CharUpperBuffA(item.cls.data(), static_cast<DWORD>(item.cls.size()));
    item.text = ReadSzOrOrdinal(p);
    const WORD extra = *p++;
    // The creation data is counted in bytes, so p steps over it as a byte pointer, not in words.
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    t->items.push_back(item);
  }
  return true;
}

// What a control must be: the style bits it must have and those it must not.
struct Expected {
  int id;
  const char* cls;
  const char* text;
  short x, y, cx, cy;
  DWORD must;
  DWORD must_not;
};

// CheckTemplate requires all of these bits together; further bits are allowed, except WS_CHILD.
constexpr DWORD kDialogStyle = DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kTypeMask = 0x0F;  // BS_TYPEMASK, and the SS_ type and ES_ alignment bits

// Returns void, as GoogleTest's ASSERT macros require. A fatal failure leaves only this function,
// not the calling test.
void CheckTemplate(const char* name, short cx, short cy, const char* caption,
                   const std::vector<Expected>& expected) {
  SCOPED_TRACE(name);
  Template t;
  ASSERT_TRUE(Load(name, &t));
  EXPECT_EQ(t.style & kDialogStyle, kDialogStyle);
  EXPECT_EQ(t.style & WS_CHILD, 0u);
  EXPECT_EQ(t.cx, cx);
  EXPECT_EQ(t.cy, cy);
  EXPECT_EQ(t.caption, caption);
  EXPECT_EQ(t.font, "MS Sans Serif");
  EXPECT_EQ(t.font_size, 8);
  // Fatal, because the loop indexes t.items by the length of expected.
  ASSERT_EQ(t.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Item& got = t.items[i];
    const Expected& want = expected[i];
    // Controls without text are named by id in failure messages, such as "1045".
    SCOPED_TRACE(want.text[0] ? want.text : std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.cls, want.cls);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    // This finds missing bits but doesn't prove a kind: BS_DEFPUSHBUTTON is 1 and BS_AUTOCHECKBOX
    // is 3, so a check box would pass a test for a default button. BS_PUSHBUTTON is 0 and can't be
    // required this way at all.
    EXPECT_EQ(got.style & want.must, want.must) << std::hex << got.style;
    EXPECT_EQ(got.style & want.must_not, 0u) << std::hex << got.style;
    // Holds for every control, so the tables leave these two bits out.
    EXPECT_EQ(got.style & (WS_CHILD | WS_VISIBLE), DWORD{WS_CHILD | WS_VISIBLE});
  }
}

// Button kinds are a value in the low bits, not flags.
DWORD ButtonKind(const Item& item) {
  // Compare the result with ==: the mask keeps the whole kind, so 1 and 3 stay distinct.
  return item.style & kTypeMask;
}

TEST(DialogTemplates, ConfirmDialog) {
  CheckTemplate(
      "ConfirmDialog", 296, 110, "Confirm",
      {{6, "BUTTON", "Yes", 109, 60, 36, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
       {2, "BUTTON", "Cancel", 150, 60, 35, 14, WS_TABSTOP, 0},
       {1044, "BUTTON", "Change Options", 110, 81, 75, 17, WS_TABSTOP, 0},
       {1045, "STATIC", "", 3, 7, 288, 49, SS_CENTER | SS_NOPREFIX | WS_GROUP, WS_TABSTOP}});
  // CheckTemplate keeps its Template to itself, so the exact button kinds need a second Load.
  Template t;
  ASSERT_TRUE(Load("ConfirmDialog", &t));
  EXPECT_EQ(ButtonKind(t.items[0]), DWORD{BS_DEFPUSHBUTTON});
  EXPECT_EQ(ButtonKind(t.items[1]), DWORD{BS_PUSHBUTTON});
  EXPECT_EQ(ButtonKind(t.items[2]), DWORD{BS_PUSHBUTTON});
}

// The Confirm box sits second from the top (y 19, below Backup at 6) but comes last in the table
// and so last in the tab order. The drive field must not start disabled in the template.
TEST(DialogTemplates, ConfigurationDialog) {
  const DWORD box = BS_AUTOCHECKBOX | WS_TABSTOP;
  CheckTemplate(
      "ConfigurationDialog", 122, 157, "Options",
      {{1, "BUTTON", "OK", 10, 134, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
       {2, "BUTTON", "Cancel", 65, 134, 50, 14, WS_TABSTOP, 0},
       {1013, "BUTTON", "Backup", 32, 6, 88, 10, box, 0},
       {1014, "BUTTON", "Error File", 32, 32, 88, 10, box, 0},
       {1015, "BUTTON", "Ignore Missing", 32, 45, 88, 10, box, 0},
       {1017, "BUTTON", "Path Search", 32, 58, 88, 10, box, 0},
       {1019, "BUTTON", "Subdir Search", 32, 71, 88, 10, box, 0},
       {1051, "BUTTON", "Time Zone Ignore", 32, 84, 88, 10, box, 0},
       {1020, "BUTTON", "Undo", 32, 97, 88, 10, box, 0},
       {1038, "EDIT", "", 50, 111, 64, 13, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, WS_DISABLED},
       {-1, "STATIC", "Disk Drives to Search", 5, 110, 41, 23, WS_GROUP, SS_CENTER | WS_TABSTOP},
       {1043, "BUTTON", "Confirm", 32, 19, 88, 10, box, 0}});
  Template t;
  ASSERT_TRUE(Load("ConfigurationDialog", &t));
  // Starts after OK and Cancel, which are push buttons; the class test skips the drive field and
  // its label.
  for (std::size_t i = 2; i < t.items.size(); ++i) {
    if (t.items[i].cls == "BUTTON") {
      EXPECT_EQ(ButtonKind(t.items[i]), DWORD{BS_AUTOCHECKBOX});
    }
  }
}

// The field must mask its input with ES_PASSWORD and be neither disabled nor read-only, or nothing
// could be typed.
TEST(DialogTemplates, PasswordDialog) {
  CheckTemplate(
      "PasswordDialog", 188, 96, "Enter Password",
      {{1, "BUTTON", "OK", 21, 71, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
       {2, "BUTTON", "Cancel", 116, 71, 50, 14, WS_TABSTOP, 0},
       {-1, "STATIC", "Enter Patch File Password", 0, 17, 188, 8, SS_CENTER | WS_GROUP, 0},
       {1034, "EDIT", "", 32, 45, 122, 14, WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP,
        WS_DISABLED | ES_READONLY}});
}

// The prompt is an edit control made to look like a label: disabled, read-only, centred and
// without a border.
TEST(DialogTemplates, DiskChangeDialog) {
  CheckTemplate(
      "DiskChangeDialog", 188, 96, "Disk Change",
      {{1, "BUTTON", "OK", 25, 65, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
       {2, "BUTTON", "Cancel", 112, 65, 50, 14, WS_TABSTOP, 0},
       {1035, "EDIT", "", 5, 11, 177, 44,
        WS_DISABLED | ES_READONLY | ES_MULTILINE | ES_CENTER | ES_AUTOHSCROLL, WS_BORDER}});
}

// Yes has id 1 (IDOK) here, unlike the 6 (IDYES) of ConfirmDialog, while No is 7. Of the two
// read-only fields, the first is disabled and borderless; the second has a border and must stay
// enabled, so a long text in it can still be scrolled.
TEST(DialogTemplates, ConfirmationDialog) {
  CheckTemplate("ConfirmationDialog", 188, 96, "Location Confirmation",
                {{1, "BUTTON", "Yes", 2, 75, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
                 {2, "BUTTON", "Cancel", 136, 75, 50, 14, WS_TABSTOP, 0},
                 {7, "BUTTON", "No", 67, 75, 50, 14, WS_TABSTOP, 0},
                 {1037, "EDIT", "", 3, 8, 182, 21,
                  WS_DISABLED | ES_READONLY | ES_MULTILINE | ES_CENTER | ES_AUTOHSCROLL, WS_BORDER},
                 {1036, "EDIT", "", 6, 46, 176, 13,
                  WS_BORDER | ES_READONLY | ES_OEMCONVERT | ES_AUTOHSCROLL, WS_DISABLED},
                 {-1, "STATIC", "Is located at", 2, 32, 186, 10, SS_CENTER | WS_GROUP, 0}});
}

}  // namespace
