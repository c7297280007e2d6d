// The resources of a PE32 program as a flat list, and the rewriting of its resource section from
// such a list. The build tool uses it to give an update executable the vendor's version resource
// and icon while every other resource (dialogs, strings, manifest, the engine library) stays byte
// for byte as the template has it.
//
// Debian's one PE writer for C++ (LIEF 0.9) can only add a second resource section and leaves the
// first in place, which would ship every resource twice; so the section is rebuilt here, in place.
// Only the layout that a linker gives a program is accepted: the resource section followed by no
// section but the base relocations, which hold no address of their own and can move behind it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace patchbuild::pe {

// A resource type, name or language key: a number, or a text (UTF-16 code units).
struct ResourceKey {
  bool is_text = false;
  std::uint16_t id = 0;
  std::u16string text;

  static ResourceKey Id(std::uint16_t n) { return ResourceKey{false, n, {}}; }
  bool operator==(const ResourceKey&) const = default;
};

inline constexpr std::uint16_t kTypeIcon = 3;
inline constexpr std::uint16_t kTypeGroupIcon = 14;
inline constexpr std::uint16_t kTypeVersion = 16;

struct Resource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language = 0;
  std::uint32_t codepage = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Resource&) const = default;
};

// The whole resource tree. The header fields of the root directory are kept across a rebuild.
struct ResourceTable {
  std::vector<Resource> items;  // in directory order: by type, then name, then language
  std::uint32_t characteristics = 0;
  std::uint32_t time_stamp = 0;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;

  Resource* Find(const ResourceKey& type, const ResourceKey& name);
  const Resource* Find(const ResourceKey& type, const ResourceKey& name) const;
};

// Reads the resource tree of the PE32 image `image`; errors name `what`.
bool ReadResources(std::span<const std::uint8_t> image, const std::string& what,
                   ResourceTable* table, std::string* err);

// Lays out `table` as the bytes of a resource section placed at the relative address `rva`.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTable& table, std::uint32_t rva);

// A copy of `image` whose resource section holds `table`: the section keeps its address and grows
// or shrinks, the base relocations move behind it, and the headers follow (data directories,
// image size, initialised data size; the checksum, which any later change of the file would make
// stale, is cleared). Refuses an image of another layout, a signed one, and one with data behind
// its last section.
bool ReplaceResources(std::span<const std::uint8_t> image, const std::string& what,
                      const ResourceTable& table, std::vector<std::uint8_t>* out, std::string* err);

}  // namespace patchbuild::pe
