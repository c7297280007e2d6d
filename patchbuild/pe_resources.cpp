// Reading and rebuilding the resource section of a PE32 program. Every offset read from the file
// is checked against the bytes that are there; the tree is walked once, with a bound on its size,
// so a damaged or hostile template fails with a message instead of a crash or a hang.
#include "patchbuild/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace patchbuild::pe {
namespace {

// Bounds the leaves of the tree. Directories are checked for repeats, but several leaves may name
// the same data entry, and each one gets its own copy of the bytes.
constexpr std::size_t kMaxResources = 20000;
constexpr std::uint32_t kDirResource = 2;
constexpr std::uint32_t kDirSecurity = 4;
constexpr std::uint32_t kDirRelocations = 5;
// The high bit has a meaning in both fields of a directory entry: in the first it marks the offset
// of a name, in the second the offset of a subdirectory. 0x80000018 is thus offset 0x18 with the
// mark set.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// Reads little-endian without a bounds check, as Get32 does; the caller must have made sure that
// the bytes are there.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes that already exist, for patching headers; Put16 and Put32 append instead.
void Set32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = std::uint8_t(v >> (8 * i));
}
void Put16(std::vector<std::uint8_t>* o, std::uint16_t v) {
  o->push_back(std::uint8_t(v));
  o->push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>* o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o->push_back(std::uint8_t(v >> (8 * i)));
}
// `a` must not be zero. With 512, a value of 513 becomes 1024 and 512 stays. The 64-bit type keeps
// sums of 32-bit header fields from wrapping.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t a) {
  return (v + a - 1) / a * a;
}
bool PowerOfTwo(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// `header_at` is the file offset of the section's own 40-byte header, kept so that
// ReplaceResources can patch the sizes and addresses there.
struct Section {
  std::size_t header_at = 0;
  std::uint32_t virtual_size = 0, va = 0, raw_size = 0, raw_at = 0;
  // A virtual size of zero means that the raw size counts.
  std::uint32_t mapped_size() const { return virtual_size ? virtual_size : raw_size; }
};

// The headers of a PE32 image, as far as a resource rewrite needs them.
struct Image {
  // These three are file offsets, not relative addresses. DirAt does no check: `i` must be below
  // `dir_count`.
  std::size_t coff_at = 0, opt_at = 0, dirs_at = 0;
  std::uint32_t dir_count = 0;
  std::uint32_t section_align = 0, file_align = 0;
  std::vector<Section> sections;

  std::size_t DirAt(std::uint32_t i) const { return dirs_at + 8 * i; }
};

// Each check here makes the reads after it possible, so their order matters. Once it succeeds, the
// headers and each section's raw data are known to lie inside `b`.
bool ParseImage(std::span<const std::uint8_t> b, const std::string& what, Image* im,
                std::string* err) {
  auto bad = [&](const std::string& why) {
    *err = what + ": " + why;
    return false;
  };
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return bad("not a Windows program");
  const std::uint32_t pe = Get32(b, 0x3C);
  // 24 + 96 covers the signature, the COFF header and the fixed part of the optional header, so
  // the fixed fields below can be read. `pe` is compared with the size first, since the unsigned
  // subtraction would wrap otherwise.
  if (pe > b.size() || b.size() - pe < 24 + 96 || std::memcmp(b.data() + pe, "PE\0\0", 4) != 0)
    return bad("not a Windows program (no PE header)");
  im->coff_at = pe + 4;
  if (Get16(b, im->coff_at) != 0x14C) return bad("not a 32-bit x86 program");
  const std::uint16_t nsec = Get16(b, im->coff_at + 2);
  const std::uint16_t opt_size = Get16(b, im->coff_at + 16);
  im->opt_at = im->coff_at + 20;
  if (Get16(b, im->opt_at) != 0x10B) return bad("not a PE32 program");
  if (opt_size < 96 || b.size() - im->opt_at < opt_size) return bad("optional header is cut short");
  im->section_align = Get32(b, im->opt_at + 32);
  im->file_align = Get32(b, im->opt_at + 36);
  if (!PowerOfTwo(im->section_align) || !PowerOfTwo(im->file_align) || im->file_align < 512 ||
      im->file_align > 65536 || im->section_align < im->file_align)
    return bad("unusual section alignment");
  // The declared count may exceed what the optional header has room for, so the smaller one holds.
  // A header of 224 bytes has room for (224 - 96) / 8 = 16 directories.
  im->dir_count = std::min<std::uint32_t>(Get32(b, im->opt_at + 92), (opt_size - 96) / 8);
  im->dirs_at = im->opt_at + 96;
  const std::size_t table = im->opt_at + opt_size;
  if (nsec == 0 || nsec > 96 || b.size() - table < std::size_t(nsec) * 40)
    return bad("section table is damaged");
  for (std::uint16_t i = 0; i < nsec; ++i) {
    Section s;
    s.header_at = table + std::size_t(i) * 40;
    s.virtual_size = Get32(b, s.header_at + 8);
    s.va = Get32(b, s.header_at + 12);
    s.raw_size = Get32(b, s.header_at + 16);
    s.raw_at = Get32(b, s.header_at + 20);
    // A section without raw data takes no bytes from the file, so its file offset is not looked
    // at.
    if (s.raw_size != 0 && (s.raw_at > b.size() || b.size() - s.raw_at < s.raw_size))
      return bad("a section lies beyond the end of the file");
    im->sections.push_back(s);
  }
  return true;
}

// The file bytes behind the relative address `rva`, up to the end of its section's data.
std::span<const std::uint8_t> AtRva(std::span<const std::uint8_t> b, const Image& im,
                                    std::uint32_t rva) {
  for (const Section& s : im.sections) {
    if (rva < s.va || rva - s.va >= s.mapped_size()) continue;
    const std::uint32_t in = rva - s.va;
    // The address is mapped but has no bytes in the file. Otherwise the run ends at the smaller of
    // the two sizes: with 0x200 raw and 0x180 mapped bytes, an address 0x10 into the section gives
    // 0x170 bytes.
    if (in >= s.raw_size) return {};
    return b.subspan(s.raw_at + in, std::min(s.raw_size, s.mapped_size()) - in);
  }
  return {};
}

// Walks the tree depth first and appends one Resource per leaf. Offsets of tables and names count
// from the start of the section, while the data has an address relative to the image, hence the
// two spans. It keeps references to the Image and `what`, which must outlive it, and serves for
// one Read, as `visited_` is not emptied.
class TreeReader {
 public:
  TreeReader(std::span<const std::uint8_t> image, const Image& im,
             std::span<const std::uint8_t> section, const std::string& what, ResourceTable* out)
      : image_(image), im_(im), rs_(section), what_(what), out_(out) {}

  bool Read(std::string* err) {
    if (rs_.size() < 16) return Bad("the resource directory is cut short", err);
    out_->characteristics = Get32(rs_, 0);
    out_->time_stamp = Get32(rs_, 4);
    out_->major_version = Get16(rs_, 8);
    out_->minor_version = Get16(rs_, 10);
    Resource r;
    return Directory(0, 0, &r, err);
  }

 private:
  bool Bad(const std::string& why, std::string* err) {
    *err = what_ + ": resources: " + why;
    return false;
  }

  // Turns the first field of an entry into a number or a text. A text is stored as a 16-bit length
  // and that many UTF-16 units, without a terminator.
  bool Key(std::uint32_t field, ResourceKey* key, std::string* err) {
    if (!(field & kSubdirectoryBit)) {
      if (field > 0xFFFF) return Bad("an entry has a bad number", err);
      *key = ResourceKey::Id(std::uint16_t(field));
      return true;
    }
    const std::uint32_t at = field & ~kSubdirectoryBit;
    if (at > rs_.size() || rs_.size() - at < 2) return Bad("a name lies outside the section", err);
    const std::uint16_t len = Get16(rs_, at);
    if (rs_.size() - at - 2 < std::size_t(len) * 2)
      return Bad("a name lies outside the section", err);
    key->is_text = true;
    // The member that is not in use goes back to its default, because the defaulted == of
    // ResourceKey compares all of them.
    key->id = 0;
    key->text.clear();
    for (std::uint16_t i = 0; i < len; ++i) key->text += char16_t(Get16(rs_, at + 2 + 2 * i));
    return true;
  }

  // `level` 0: types, 1: names, 2: languages; `r` carries the keys of the levels above.
  bool Directory(std::uint32_t at, int level, Resource* r, std::string* err) {
    // Refusing an offset seen before stops loops as well as tables shared by two parents, which
    // would multiply the work.
    if (!visited_.insert(at).second) return Bad("a directory is reached twice", err);
    if (at > rs_.size() || rs_.size() - at < 16) return Bad("a directory is cut short", err);
    // The header counts named and numbered entries apart, but they lie in one array and Key tells
    // them apart, so the sum is enough.
    const std::size_t count = std::size_t(Get16(rs_, at + 12)) + Get16(rs_, at + 14);
    if ((rs_.size() - at - 16) / 8 < count) return Bad("a directory is cut short", err);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t e = at + 16 + 8 * i;
      const std::uint32_t name = Get32(rs_, e), target = Get32(rs_, e + 4);
      ResourceKey key;
      if (!Key(name, &key, err)) return false;
      const bool sub = (target & kSubdirectoryBit) != 0;
      // The first two levels must lead to subdirectories and the third to data. This also limits
      // the recursion to three calls.
      if (sub != (level < 2)) return Bad("the tree is not three levels deep", err);
      // `r` is shared by the whole walk: a type set here stays valid for each name and language
      // below it, until the next entry of this level replaces it.
      if (level == 0) r->type = key;
      if (level == 1) r->name = key;
      if (sub) {
        if (!Directory(target & ~kSubdirectoryBit, level + 1, r, err)) return false;
        continue;
      }
      if (key.is_text) return Bad("a language is given by name", err);
      r->language = key.id;
      if (target > rs_.size() || rs_.size() - target < 16)
        return Bad("a data entry lies outside the section", err);
      const std::uint32_t rva = Get32(rs_, target), size = Get32(rs_, target + 4);
      r->codepage = Get32(rs_, target + 8);
      const auto bytes = AtRva(image_, im_, rva);
      // The bytes must be in the file, not just in the mapped range. A resource of size zero
      // passes wherever its address points.
      if (bytes.size() < size) return Bad("a resource's data lies outside the file", err);
      if (out_->items.size() >= kMaxResources) return Bad("too many resources", err);
      r->data.assign(bytes.begin(), bytes.begin() + size);
      out_->items.push_back(*r);
    }
    return true;
  }

  std::span<const std::uint8_t> image_;
  const Image& im_;
  std::span<const std::uint8_t> rs_;
  const std::string& what_;
  ResourceTable* out_;
  std::set<std::uint32_t> visited_;
};

// Text keys before numbers, texts in code unit order, numbers ascending: the order in which the
// loader searches a directory.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  if (a.is_text != b.is_text) return a.is_text;
  return a.is_text ? a.text < b.text : a.id < b.id;
}

// The directory must begin exactly at a section's address, since the rebuild replaces the whole
// section. A directory that starts inside a section counts as none and gives -1.
int ResourceSectionIndex(const Image& im, std::span<const std::uint8_t> b) {
  if (im.dir_count <= kDirResource) return -1;
  const std::uint32_t rva = Get32(b, im.DirAt(kDirResource));
  if (rva == 0) return -1;
  for (std::size_t i = 0; i < im.sections.size(); ++i)
    if (im.sections[i].va == rva) return int(i);
  return -1;
}

}  // namespace

// Gives the first match in list order, whatever its language, or null. The pointer goes into
// `items`, so adding or removing items can make it invalid.
Resource* ResourceTable::Find(const ResourceKey& type, const ResourceKey& name) {
  for (Resource& r : items)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}
const Resource* ResourceTable::Find(const ResourceKey& type, const ResourceKey& name) const {
  return const_cast<ResourceTable*>(this)->Find(type, name);
}

bool ReadResources(std::span<const std::uint8_t> image, const std::string& what,
                   ResourceTable* table, std::string* err) {
  Image im;
  if (!ParseImage(image, what, &im, err)) return false;
  const int r = ResourceSectionIndex(im, image);
  if (r < 0) {
    *err = what + ": has no resource section";
    return false;
  }
  // The tree is read into a local table, so the caller's table stays as it was when reading fails.
  ResourceTable t;
  TreeReader reader(image, im, AtRva(image, im, im.sections[r].va), what, &t);
  if (!reader.Read(err)) return false;
  *table = std::move(t);
  return true;
}

// Works in two passes: the first computes the size and place of each part, the second writes the
// parts in that same order. The offsets are written before the things they point at, so a change
// to the size or order of a part must be made in both passes.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTable& table, std::uint32_t rva) {
  std::vector<const Resource*> items;
  for (const Resource& r : table.items) items.push_back(&r);
  // Grouping below needs equal keys side by side, and the directory needs them in search order.
  // The stable sort keeps items with the same type, name and language in list order.
  std::stable_sort(items.begin(), items.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return KeyLess(a->type, b->type);
    if (!(a->name == b->name)) return KeyLess(a->name, b->name);
    return a->language < b->language;
  });
  // Group into types -> names -> items.
  struct Name {
    // Points at a key inside `table`, as the item pointers do, so nothing is copied.
    const ResourceKey* key;
    std::vector<const Resource*> items;
  };
  struct Type {
    const ResourceKey* key;
    std::vector<Name> names;
  };
  std::vector<Type> types;
  for (const Resource* r : items) {
    if (types.empty() || !(*types.back().key == r->type)) types.push_back({&r->type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(*names.back().key == r->name)) names.push_back({&r->name, {}});
    names.back().items.push_back(r);
  }
  // Where each part goes: all directory tables, then the data entries, then the names, then the
  // data itself, each piece on an 8-byte boundary.
  std::size_t dirs = 16 + 8 * types.size();
  // One type with one name and one language takes 24 + 24 + 24 = 72 bytes of tables. Its data
  // entry then lies at 72, the names start at 88, and with no text keys the data starts at 88 too.
  for (const Type& t : types) {
    dirs += 16 + 8 * t.names.size();
    for (const Name& n : t.names) dirs += 16 + 8 * n.items.size();
  }
  const std::size_t entries_at = dirs;
  const std::size_t strings_at = entries_at + 16 * items.size();
  std::vector<std::uint8_t> strings;
  std::map<std::u16string, std::uint32_t> string_at;
  // Gives the first field of a directory entry. The first call for a text appends it to `strings`;
  // later calls return the same offset, so a text used several times is stored once.
  auto name_field = [&](const ResourceKey& k) -> std::uint32_t {
    if (!k.is_text) return k.id;
    auto [it, fresh] = string_at.emplace(k.text, std::uint32_t(strings_at + strings.size()));
    if (fresh) {
      Put16(&strings, std::uint16_t(k.text.size()));
      for (char16_t c : k.text) Put16(&strings, std::uint16_t(c));
    }
    return kSubdirectoryBit | it->second;
  };
  // Run for its side effect: all texts must be in `strings` before its size can fix where the data
  // begins. The calls further down then just look the offsets up.
  for (const Type& t : types) {
    name_field(*t.key);
    for (const Name& n : t.names) name_field(*n.key);
  }
  std::size_t data_at = AlignUp(strings_at + strings.size(), 8);

  std::vector<std::uint8_t> out;
  // Time stamp and version go into each directory, the characteristics into the root alone.
  auto dir_header = [&](std::size_t named, std::size_t ids, bool root) {
    Put32(&out, root ? table.characteristics : 0);
    Put32(&out, table.time_stamp);
    Put16(&out, table.major_version);
    Put16(&out, table.minor_version);
    Put16(&out, std::uint16_t(named));
    Put16(&out, std::uint16_t(ids));
  };
  // The header needs the named and the numbered entries counted apart. The sort has put the text
  // keys in front, as this split expects.
  auto counts = [](auto const& keys) {
    std::size_t named = 0;
    for (const ResourceKey* k : keys) named += k->is_text;
    return std::pair(named, keys.size() - named);
  };
  // Root, then the type tables, then the name tables, breadth first.
  std::size_t next = 16 + 8 * types.size();
  {
    std::vector<const ResourceKey*> keys;
    for (const Type& t : types) keys.push_back(t.key);
    auto [named, ids] = counts(keys);
    dir_header(named, ids, true);
    for (const Type& t : types) {
      Put32(&out, name_field(*t.key));
      Put32(&out, kSubdirectoryBit | std::uint32_t(next));
      next += 16 + 8 * t.names.size();
    }
  }
  for (const Type& t : types) {
    std::vector<const ResourceKey*> keys;
    for (const Name& n : t.names) keys.push_back(n.key);
    auto [named, ids] = counts(keys);
    dir_header(named, ids, false);
    for (const Name& n : t.names) {
      Put32(&out, name_field(*n.key));
      Put32(&out, kSubdirectoryBit | std::uint32_t(next));
      next += 16 + 8 * n.items.size();
    }
  }
  // Leaves carry the offset of their data entry without the high bit. The entries are written
  // below by the same nested loops, so the nth leaf gets the nth 16-byte entry.
  std::size_t entry = entries_at;
  for (const Type& t : types) {
    for (const Name& n : t.names) {
      dir_header(0, n.items.size(), false);
      for (const Resource* r : n.items) {
        Put32(&out, r->language);
        Put32(&out, std::uint32_t(entry));
        entry += 16;
      }
    }
  }
  for (const Type& t : types) {
    for (const Name& n : t.names) {
      for (const Resource* r : n.items) {
        // Unlike the offsets above, this is an address relative to the image, so the section's own
        // address is added. With the section at 0x1000 and data at 88, it is 0x1058.
        Put32(&out, rva + std::uint32_t(data_at));
        Put32(&out, std::uint32_t(r->data.size()));
        Put32(&out, r->codepage);
        Put32(&out, 0);
        // Must advance just as the padding does when the data is written: 5 bytes at 88 end at 93,
        // and the next resource starts at 96.
        data_at = AlignUp(data_at + r->data.size(), 8);
      }
    }
  }
  out.insert(out.end(), strings.begin(), strings.end());
  for (const Type& t : types) {
    for (const Name& n : t.names) {
      for (const Resource* r : n.items) {
        // The padding goes in front of each resource, so the last one adds none behind it and the
        // section ends with its last byte.
        out.resize(AlignUp(out.size(), 8), 0);
        out.insert(out.end(), r->data.begin(), r->data.end());
      }
    }
  }
  return out;
}

// Checks the whole layout first, then builds the new image in a local buffer and hands it over at
// the end, so `*out` is unchanged on a refusal.
bool ReplaceResources(std::span<const std::uint8_t> image, const std::string& what,
                      const ResourceTable& table, std::vector<std::uint8_t>* out,
                      std::string* err) {
  Image im;
  if (!ParseImage(image, what, &im, err)) return false;
  auto bad = [&](const std::string& why) {
    *err = what + ": " + why;
    return false;
  };
  if (im.dir_count > kDirSecurity && Get32(image, im.DirAt(kDirSecurity) + 4) != 0)
    return bad("is signed; change its resources before signing");
  // The header holds the symbol table's file offset, which would be stale once the parts behind
  // the resources move.
  if (Get32(image, im.coff_at + 8) != 0) return bad("carries a symbol table; use a stripped build");
  const int r = ResourceSectionIndex(im, image);
  if (r < 0) return bad("has no resource section");
  // Without a relocation directory both values are 0, and the check below then accepts no section
  // behind the resources.
  const std::uint32_t reloc_rva =
      im.dir_count > kDirRelocations ? Get32(image, im.DirAt(kDirRelocations)) : 0;
  const std::uint32_t reloc_size =
      im.dir_count > kDirRelocations ? Get32(image, im.DirAt(kDirRelocations) + 4) : 0;

  // The layout a linker writes: sections in address and file order, nothing behind the last.
  std::uint64_t file_end = 0;
  // Each section is compared with the one before it. The sums are made in 64 bits, as two large
  // 32-bit fields could wrap and look like a valid order.
  for (std::size_t i = 0; i < im.sections.size(); ++i) {
    const Section& s = im.sections[i];
    if (i > 0) {
      const Section& p = im.sections[i - 1];
      if (s.va < std::uint64_t(p.va) + p.mapped_size()) return bad("sections overlap");
      if (s.raw_size && p.raw_size && s.raw_at < std::uint64_t(p.raw_at) + p.raw_size)
        return bad("sections overlap in the file");
    }
    if (s.raw_size)
      file_end = std::max<std::uint64_t>(file_end, std::uint64_t(s.raw_at) + s.raw_size);
  }
  // The rebuild copies just what belongs to sections, so bytes behind the last one would be lost.
  if (file_end != image.size()) return bad("carries data behind its last section");
  const Section& rs = im.sections[r];
  if (rs.raw_size == 0) return bad("its resource section holds no data");
  // At most one section may follow. It must start exactly at the relocation directory's address,
  // hold the whole table and have file data.
  for (std::size_t i = r + 1; i < im.sections.size(); ++i) {
    const Section& s = im.sections[i];
    if (i != std::size_t(r) + 1 || s.va != reloc_rva || reloc_size > s.mapped_size() ||
        s.raw_size == 0)
      return bad("a section other than the base relocations follows the resources");
  }
  // Nothing else may point at the resources or behind them: they move or change size.
  for (std::uint32_t d = 0; d < im.dir_count; ++d) {
    // These two directories are updated below; the others keep their values, so what they describe
    // must end in front of the resources. With the resources at 0x5000, a range that ends at
    // 0x5000 passes and one byte more is refused.
    if (d == kDirResource || d == kDirRelocations) continue;
    const std::uint32_t rva = Get32(image, im.DirAt(d)), size = Get32(image, im.DirAt(d) + 4);
    if ((rva || size) && std::uint64_t(rva) + size > rs.va)
      return bad("data directory " + std::to_string(d) + " lies in or behind the resources");
  }
  if (Get32(image, im.opt_at + 16) >= rs.va)
    return bad("its entry point lies behind the resources");
  // Each block has an 8-byte header, page address and block size, then 16-bit entries with the
  // kind in the top 4 bits and the offset in the page below. The size includes the header, so
  // demanding at least 8 also makes the loop move on.
  if (reloc_size) {
    const auto rel = AtRva(image, im, reloc_rva);
    if (rel.size() < reloc_size) return bad("its base relocations are cut short");
    for (std::size_t at = 0; at + 8 <= reloc_size;) {
      const std::uint32_t page = Get32(rel, at), block = Get32(rel, at + 4);
      if (block < 8 || block % 2 || block > reloc_size - at)
        return bad("bad base relocation block");
      for (std::size_t e = at + 8; e + 2 <= at + block; e += 2) {
        const std::uint16_t v = Get16(rel, e);
        if (v >> 12 == 0) continue;  // padding
        // Four bytes are counted for each patched place. With the resources at 0x5000 and page
        // 0x4000, offset 0xFFC ends at 0x5000 and passes; 0xFFD is refused.
        if (std::uint64_t(page) + (v & 0xFFF) + 4 > rs.va)
          return bad("a base relocation points into the resources");
      }
      at += block;
    }
  }

  // The section keeps its address, so the data addresses can be built for the old `rs.va`.
  const std::vector<std::uint8_t> content = BuildResourceSection(table, rs.va);
  const std::uint64_t raw = AlignUp(content.size(), im.file_align);
  std::vector<std::uint8_t> o(image.begin(), image.begin() + rs.raw_at);
  o.insert(o.end(), content.begin(), content.end());
  o.resize(rs.raw_at + raw, 0);
  if (o.size() > 0x7FFFFFFFu) return bad("would be too large");
  // The virtual size is exact, the raw size padded: content of 0x1234 bytes with a file alignment
  // of 0x200 takes 0x1400 bytes in the file.
  Set32(&o, rs.header_at + 8, std::uint32_t(content.size()));
  Set32(&o, rs.header_at + 16, std::uint32_t(raw));
  // The next free address: 0x5000 plus 0x1234 bytes, aligned to 0x1000, gives 0x7000.
  std::uint64_t next_va = AlignUp(std::uint64_t(rs.va) + content.size(), im.section_align);
  std::uint64_t image_end = next_va;
  // Runs at most once, for the relocations, as checked above. The file offset is taken from
  // `o.size()` before the bytes are appended, and the directory gets the section's new address
  // because the two were equal.
  for (std::size_t i = r + 1; i < im.sections.size(); ++i) {
    const Section& s = im.sections[i];
    Set32(&o, s.header_at + 12, std::uint32_t(next_va));
    Set32(&o, s.header_at + 20, std::uint32_t(o.size()));
    Set32(&o, im.DirAt(kDirRelocations), std::uint32_t(next_va));
    o.insert(o.end(), image.begin() + s.raw_at, image.begin() + s.raw_at + s.raw_size);
    image_end = AlignUp(next_va + s.mapped_size(), im.section_align);
    next_va = image_end;
  }
  if (image_end > 0x7FFFFFFFu) return bad("would be too large");
  Set32(&o, im.DirAt(kDirResource) + 4, std::uint32_t(content.size()));
  Set32(&o, im.opt_at + 56, std::uint32_t(image_end));
  const std::uint32_t init = Get32(image, im.opt_at + 8);
  // Swaps the old raw size for the new in the total: 0x9000 with 0x1400 replaced by 0x1800 gives
  // 0x9400.
  Set32(&o, im.opt_at + 8, std::uint32_t(init - rs.raw_size + raw));
  Set32(&o, im.opt_at + 64, 0);  // checksum
  *out = std::move(o);
  return true;
}

}  // namespace patchbuild::pe
