// Reading and writing VS_VERSIONINFO blocks: a length, a value length, a type, a UTF-16 key, the
// value and the child blocks, each on a 4-byte boundary. Reading is bounded by the bytes there and
// by a depth limit; writing gives the lengths that Windows' version functions walk by.
#include "patchbuild/identity_version.h"

#include <iconv.h>

#include <cstring>

namespace patchbuild::version {
namespace {

// Turns version resource bytes into a tree of blocks and back, and reads or edits strings and
// version numbers in that tree. Parse checks the root and its fixed part, which the fixed-version
// functions then index without checks, so a tree must come from Parse or MakeEmpty first. Writing
// works out the block lengths anew but puts out each value_length as it stands, so code that
// changes a value must set both.
constexpr int kMaxDepth = 6;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedSize = 52;
constexpr std::u16string_view kStringFileInfo = u"StringFileInfo";

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(Get16(b, at)) | std::uint32_t(Get16(b, at + 2)) << 16;
}
void Put16(std::vector<std::uint8_t>* o, std::uint16_t v) {
  o->push_back(std::uint8_t(v));
  o->push_back(std::uint8_t(v >> 8));
}
void Set16(std::vector<std::uint8_t>* o, std::size_t at, std::uint16_t v) {
  (*o)[at] = std::uint8_t(v);
  (*o)[at + 1] = std::uint8_t(v >> 8);
}
void Set32(std::vector<std::uint8_t>* o, std::size_t at, std::uint32_t v) {
  Set16(o, at, std::uint16_t(v));
  Set16(o, at + 2, std::uint16_t(v >> 16));
}
std::size_t Align4(std::size_t v) {
  return (v + 3) & ~std::size_t(3);
}

// The block at `at`, which must end by `end`.
bool ParseBlock(std::span<const std::uint8_t> b, std::size_t at, std::size_t end, int depth,
                Block* out, std::size_t* length, std::string* err) {
  // The root is depth 0, StringFileInfo 1, a string table 2 and its strings 3, so the usual tree
  // stays below the limit that bounds the recursion.
  if (depth > kMaxDepth) {
    *err = "version resource: blocks nested too deep";
    return false;
  }
  if (end - at < 6) {
    *err = "version resource: a block is cut short";
    return false;
  }
  const std::size_t len = Get16(b, at);
  // The lower bound also makes the child loop advance: a zero length would leave it at the same
  // position forever.
  if (len < 6 || len > end - at) {
    *err = "version resource: a block has a bad length";
    return false;
  }
  const std::size_t stop = at + len;
  out->value_length = Get16(b, at + 2);
  out->type = Get16(b, at + 4);
  std::size_t pos = at + 6;
  for (;;) {
    if (stop - pos < 2) {
      *err = "version resource: a key has no end";
      return false;
    }
    const char16_t c = char16_t(Get16(b, pos));
    pos += 2;
    if (c == 0) break;
    out->key += c;
  }
  // The padding may lie outside the block's length; without the cap, stop - pos would wrap around.
  pos = std::min(Align4(pos), stop);
  // Text values count characters; some writers count bytes, so the value is cut at the block's end.
  std::size_t vlen = out->type == 1 ? std::size_t(out->value_length) * 2 : out->value_length;
  vlen = std::min(vlen, stop - pos);
  out->value.assign(b.begin() + pos, b.begin() + pos + vlen);
  pos = std::min(Align4(pos + vlen), stop);
  while (pos < stop) {
    Block child;
    std::size_t used = 0;
    if (!ParseBlock(b, pos, stop, depth + 1, &child, &used, err)) return false;
    out->children.push_back(std::move(child));
    // The length leaves out padding: a child of 30 bytes at offset 40 ends at 70, and the next one
    // starts at 72.
    pos = std::min(Align4(pos + used), stop);
  }
  *length = len;
  return true;
}

// The length is known only after the children are written, so a 0 holds its place until the end.
// Alignment is measured from the start of the output, where the root begins.
void WriteBlock(const Block& blk, std::vector<std::uint8_t>* o) {
  const std::size_t at = o->size();
  Put16(o, 0);
  Put16(o, blk.value_length);
  Put16(o, blk.type);
  for (char16_t c : blk.key) Put16(o, std::uint16_t(c));
  Put16(o, 0);
  o->resize(Align4(o->size()), 0);
  o->insert(o->end(), blk.value.begin(), blk.value.end());
  for (const Block& c : blk.children) {
    // Padding goes in front of a child, so it counts in the parent's length but not in the
    // previous child's, and none follows the last child.
    o->resize(Align4(o->size()), 0);
    WriteBlock(c, o);
  }
  Set16(o, at, std::uint16_t(o->size() - at));
}

Block TextBlock(std::u16string_view key, std::u16string_view value) {
  Block b;
  b.key = key;
  b.type = 1;
  // Counted in characters with the NUL: "2.4" gives 4, while the value holds 8 bytes.
  b.value_length = std::uint16_t(value.size() + 1);
  for (char16_t c : value) Put16(&b.value, std::uint16_t(c));
  Put16(&b.value, 0);
  return b;
}

std::u16string TextOf(const Block& b) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < b.value.size(); i += 2) {
    const char16_t c = char16_t(b.value[i] | b.value[i + 1] << 8);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// The pointer goes into root->children, so adding to that vector later can make it invalid. With
// create false the root is not changed, which GetString relies on when it casts const away.
Block* StringFileInfo(Block* root, bool create) {
  for (Block& c : root->children)
    if (c.key == kStringFileInfo) return &c;
  if (!create) return nullptr;
  Block sfi;
  sfi.key = kStringFileInfo;
  sfi.type = 1;
  // The string tables go in front of the translation table, where resource compilers put them.
  root->children.insert(root->children.begin(), std::move(sfi));
  return &root->children.front();
}

bool Convert(const char* to, const char* from, std::string_view in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  bool ok = true;
  while (left > 0 && ok) {
    char buf[512];
    char* dst = buf;
    std::size_t room = sizeof buf;
    // E2BIG only means that buf is full: its content is appended and the loop goes on. Other
    // errors, such as a malformed or cut-off sequence, end it, and what was converted so far stays
    // in out.
    if (iconv(cd, &src, &left, &dst, &room) == std::size_t(-1) && errno != E2BIG) ok = false;
    out->append(buf, std::size_t(dst - buf));
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

// On failure root is left as it was. Bytes after the root block's own length are ignored.
bool Parse(std::span<const std::uint8_t> bytes, Block* root, std::string* err) {
  Block r;
  std::size_t used = 0;
  if (!ParseBlock(bytes, 0, bytes.size(), 0, &r, &used, err)) return false;
  if (r.key != u"VS_VERSION_INFO" || r.value.size() != kFixedSize ||
      Get32(r.value, 0) != kFixedSignature) {
    *err = "version resource: not a VS_VERSION_INFO block with its fixed part";
    return false;
  }
  *root = std::move(r);
  return true;
}

std::vector<std::uint8_t> Serialize(const Block& root) {
  std::vector<std::uint8_t> o;
  WriteBlock(root, &o);
  return o;
}

Block MakeEmpty() {
  Block root;
  root.key = u"VS_VERSION_INFO";
  root.value_length = kFixedSize;
  root.value.assign(kFixedSize, 0);
  Set32(&root.value, 0, kFixedSignature);
  Set32(&root.value, 4, 0x00010000);   // structure version 1.0
  Set32(&root.value, 28, 0x3F);        // flags mask
  Set32(&root.value, 36, 0x00040004);  // VOS_NT_WINDOWS32
  Set32(&root.value, 40, 1);           // VFT_APP
  Block table;
  table.key = u"040904b0";
  table.type = 1;
  // The returned pointer is used at once, before the push_back below can move the root's children.
  StringFileInfo(&root, true)->children.push_back(std::move(table));
  Block var;
  var.key = u"VarFileInfo";
  var.type = 1;
  Block translation;
  translation.key = u"Translation";
  translation.value_length = 4;
  translation.value = {0x09, 0x04, 0xB0, 0x04};
  var.children.push_back(std::move(translation));
  root.children.push_back(std::move(var));
  return root;
}

std::optional<std::u16string> GetString(const Block& root, std::u16string_view key) {
  const Block* sfi = StringFileInfo(const_cast<Block*>(&root), false);
  if (!sfi || sfi->children.empty()) return std::nullopt;
  for (const Block& s : sfi->children.front().children)
    if (s.key == key) return TextOf(s);
  return std::nullopt;
}

void SetString(Block* root, std::u16string_view key, std::u16string_view value) {
  Block* sfi = StringFileInfo(root, true);
  if (sfi->children.empty()) {
    Block table;
    table.key = u"040904b0";
    table.type = 1;
    sfi->children.push_back(std::move(table));
  }
  for (Block& table : sfi->children) {
    bool found = false;
    for (Block& s : table.children) {
      // The loop does not stop at a match, so duplicates of the key in one table all get the new
      // value.
      if (s.key != key) continue;
      s = TextBlock(key, value);
      found = true;
    }
    if (!found) table.children.push_back(TextBlock(key, value));
  }
}

std::uint64_t GetFixedVersion(const Block& root, bool product) {
  const std::size_t at = product ? 16 : 8;
  return std::uint64_t(Get32(root.value, at)) << 32 | Get32(root.value, at + 4);
}

void SetFixedVersion(Block* root, bool product, std::uint64_t v) {
  const std::size_t at = product ? 16 : 8;
  Set32(&root->value, at, std::uint32_t(v >> 32));
  Set32(&root->value, at + 4, std::uint32_t(v));
}

bool ParseVersionNumber(std::string_view text, std::uint64_t* v) {
  std::uint64_t out = 0;
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('.', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    // The empty check refuses "", "2." and "1..2". Five digits at most keep n below 100000, so it
    // cannot overflow before the range check.
    if (part.empty() || part.size() > 5 || ++parts > 4) return false;
    std::uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + std::uint32_t(c - '0');
    }
    if (n > 0xFFFF) return false;
    // The first number lands in the top 16 bits, so "2.4" gives 0x0002000400000000.
    out |= std::uint64_t(n) << (16 * (4 - parts));
    if (end == text.size()) break;
    pos = end + 1;
  }
  *v = out;
  return true;
}

std::string FormatVersionNumber(std::uint64_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) {
    s += std::to_string((v >> (16 * i)) & 0xFFFF);
    if (i) s += '.';
  }
  return s;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  std::string bytes;
  // Naming the byte order keeps iconv from putting a byte order mark in front. A failure leaves
  // out untouched.
  if (!Convert("UTF-16LE", "UTF-8", text, &bytes)) return false;
  out->clear();
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    *out += char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string bytes, out;
  for (char16_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  // Callers get no error: the text converted before the bad unit is kept and the question mark
  // shows the cut.
  if (!Convert("UTF-8", "UTF-16LE", bytes, &out)) out += "?";
  return out;
}

}  // namespace patchbuild::version
