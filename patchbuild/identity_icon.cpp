// .ico files and icon groups. An .ico directory entry and an icon group entry hold the same
// description of one image; the group names the image by its icon resource number where the file
// gives its offset. Each image must be what its entry says, so a broken file is refused here
// rather than shown as a blank icon on the user's machine.
#include "patchbuild/identity_icon.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace patchbuild::icon {
namespace {

constexpr std::size_t kMaxImages = 64;

// These readers check no bounds, so a caller must have tested the size first. The low byte comes
// first: 00 01 gives 256.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(Get16(b, at)) | std::uint32_t(Get16(b, at + 2)) << 16;
}
// PNG stores its numbers high byte first, unlike the .ico directory: 00 00 01 00 is 256.
std::uint32_t Get32Be(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Put16(std::vector<std::uint8_t>* o, std::uint16_t v) {
  o->push_back(std::uint8_t(v));
  o->push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>* o, std::uint32_t v) {
  Put16(o, std::uint16_t(v));
  Put16(o, std::uint16_t(v >> 16));
}

// Width, height and bits per pixel that the image's own header gives.
bool ImageHeader(std::span<const std::uint8_t> d, Image* img, std::string* why) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) {
    // Eight bytes of signature, four of length, four of type and thirteen of IHDR data make 29.
    // Width, height, depth and colour type are then at 16, 20, 24 and 25.
    if (d.size() < 29 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) {
      *why = "a PNG image without its header";
      return false;
    }
    img->png = true;
    const std::uint32_t w = Get32Be(d, 16), h = Get32Be(d, 20);
    const int depth = d[24], colour = d[25];
    // Samples per pixel by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, otherwise
    // 4 for RGBA. Eight bits of RGBA give a bit count of 32.
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : 4;
    if (w == 0 || h == 0 || w > 256 || h > 256) {
      *why = "a PNG image larger than 256 pixels";
      return false;
    }
    img->width = int(w);
    img->height = int(h);
    img->bit_count = std::uint16_t(depth * channels);
    return true;
  }
  if (d.size() < 40 || Get32(d, 0) < 40) {
    *why = "an image that is neither a bitmap nor a PNG";
    return false;
  }
  // Read as signed, so that a bitmap stored top down, with a negative height, is refused below. A
  // stored height of 64 makes an icon 32 pixels high.
  const std::int32_t w = std::int32_t(Get32(d, 4)), h2 = std::int32_t(Get32(d, 8));
  // An icon bitmap is twice as high as the icon: the colour image and the mask.
  if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || h2 % 2) {
    *why = "a bitmap image of a size no icon has";
    return false;
  }
  img->png = false;
  img->width = w;
  img->height = h2 / 2;
  img->bit_count = Get16(d, 14);
  return true;
}

// One byte cannot hold 256, so the format writes it as 0; ReadIcoFile and DescribeIconGroup turn 0
// back into 256.
std::uint8_t DirectorySize(int pixels) {
  return std::uint8_t(pixels >= 256 ? 0 : pixels);
}

}  // namespace

bool ReadIcoFile(std::span<const std::uint8_t> b, const std::string& what,
                 std::vector<Image>* images, std::string* err) {
  auto bad = [&](const std::string& why) {
    *err = what + ": " + why;
    return false;
  };
  if (b.size() < 6 || Get16(b, 0) != 0 || Get16(b, 2) != 1) return bad("not an icon (.ico) file");
  const std::size_t count = Get16(b, 4);
  if (count == 0) return bad("holds no image");
  if (count > kMaxImages) return bad("holds more than " + std::to_string(kMaxImages) + " images");
  // The subtraction cannot wrap, since at least 6 bytes were made sure of above. Two images need 6
  // + 32 = 38 bytes.
  if (b.size() - 6 < count * 16) return bad("its directory is cut short");
  std::vector<Image> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    const std::uint32_t size = Get32(b, e + 8), at = Get32(b, e + 12);
    const std::string which = "image " + std::to_string(i + 1);
    // Compared in this order so that nothing overflows: `at` is known to be within the file before
    // it is subtracted, whereas at + size could wrap in 32 bits.
    if (size == 0 || at > b.size() || b.size() - at < size)
      return bad(which + " lies outside the file");
    Image img;
    std::string why;
    if (!ImageHeader(b.subspan(at, size), &img, &why)) return bad(which + " is " + why);
    const int w = b[e] ? b[e] : 256, h = b[e + 1] ? b[e + 1] : 256;
    if (w != img.width || h != img.height)
      return bad(which + " is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                 " but listed as " + std::to_string(w) + "x" + std::to_string(h));
    img.colors = b[e + 2];
    // Some writers leave planes and bit count 0 (PNG images above all); Windows picks an image by
    // them, so they are taken from the image itself then.
    if (Get16(b, e + 6) != 0) img.bit_count = Get16(b, e + 6);
    img.planes = 1;
    img.data.assign(b.begin() + at, b.begin() + at + size);
    out.push_back(std::move(img));
  }
  *images = std::move(out);
  return true;
}

// Swaps the images of an existing group: drops its icons that no group of another name uses, gives
// the new ones free numbers and rewrites the group's directory. The table is already changed when
// the numbers run out, so after a failure it must not be written.
bool ReplaceIconGroup(pe::ResourceTable* table, std::uint16_t group_id,
                      const std::vector<Image>& images, std::string* err) {
  const auto group_key = pe::ResourceKey::Id(group_id);
  const auto group_type = pe::ResourceKey::Id(pe::kTypeGroupIcon);
  pe::Resource* group = table->Find(group_type, group_key);
  if (!group) {
    *err = "the template has no icon " + std::to_string(group_id) + " to replace";
    return false;
  }
  // Icon numbers that each group uses.
  std::set<std::uint16_t> ours, others;
  for (const pe::Resource& r : table->items) {
    if (!(r.type == group_type) || r.data.size() < 6) continue;
    // Entries are 14 bytes long with the icon number at offset 12. The count is limited to the
    // entries that really fit: 34 bytes hold at most (34 - 6) / 14 = 2.
    const std::size_t n = std::min<std::size_t>(Get16(r.data, 4), (r.data.size() - 6) / 14);
    for (std::size_t i = 0; i < n; ++i)
      (r.name == group_key ? ours : others).insert(Get16(r.data, 6 + 14 * i + 12));
  }
  // Copied now, because `group` points into items and the erase below may leave it invalid.
  const std::uint16_t language = group->language;
  const std::uint32_t codepage = group->codepage;
  const auto icon_type = pe::ResourceKey::Id(pe::kTypeIcon);
  std::erase_if(table->items, [&](const pe::Resource& r) {
    return r.type == icon_type && !r.name.is_text && ours.count(r.name.id) &&
           !others.count(r.name.id);
  });
  std::set<std::uint16_t> used;
  for (const pe::Resource& r : table->items)
    if (r.type == icon_type && !r.name.is_text) used.insert(r.name.id);

  std::vector<std::uint8_t> dir;
  Put16(&dir, 0);
  Put16(&dir, 1);
  Put16(&dir, std::uint16_t(images.size()));
  // The lowest free numbers are taken. With icons 1 to 3 in this group and 3 and 4 in another, 1
  // and 2 are freed, and three new images get 1, 2 and 5.
  std::uint16_t next = 1;
  std::vector<pe::Resource> added;
  for (const Image& img : images) {
    while (used.count(next)) ++next;
    // `next` wraps from 65535 to 0 once the numbers above it are used up.
    if (next == 0) {
      *err = "no free icon numbers are left";
      return false;
    }
    dir.push_back(DirectorySize(img.width));
    dir.push_back(DirectorySize(img.height));
    dir.push_back(img.colors);
    dir.push_back(0);
    Put16(&dir, img.planes);
    Put16(&dir, img.bit_count);
    Put32(&dir, std::uint32_t(img.data.size()));
    // The icon number stands where an .ico entry has its four-byte file offset, which makes this
    // entry 14 bytes and not 16.
    Put16(&dir, next);
    pe::Resource r;
    r.type = icon_type;
    r.name = pe::ResourceKey::Id(next);
    r.language = language;
    r.codepage = codepage;
    r.data = img.data;
    added.push_back(std::move(r));
    used.insert(next++);
  }
  // `group` may have moved with the erase above.
  table->Find(group_type, group_key)->data = std::move(dir);
  table->items.insert(table->items.end(), added.begin(), added.end());
  return true;
}

// Gives text such as "32x32 32-bit, 256x256 32-bit"; a group that is missing or shorter than its
// header gives an empty string, which PrintIdentity shows as "no size".
std::string DescribeIconGroup(const pe::ResourceTable& table, std::uint16_t group_id) {
  const pe::Resource* g =
      table.Find(pe::ResourceKey::Id(pe::kTypeGroupIcon), pe::ResourceKey::Id(group_id));
  if (!g || g->data.size() < 6) return {};
  std::string s;
  const std::size_t n = std::min<std::size_t>(Get16(g->data, 4), (g->data.size() - 6) / 14);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = 6 + 14 * i;
    const int w = g->data[e] ? g->data[e] : 256, h = g->data[e + 1] ? g->data[e + 1] : 256;
    if (!s.empty()) s += ", ";
    s += std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(Get16(g->data, e + 6)) +
         "-bit";
  }
  return s;
}

}  // namespace patchbuild::icon
