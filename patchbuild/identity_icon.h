// The vendor's product icon: a .ico file read into its images, and the program's icon group
// replaced by them (one icon resource per size), so that Explorer and the updater's windows show
// the product's icon instead of ours.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchbuild/pe_resources.h"

namespace patchbuild::icon {

struct Image {
  int width = 0, height = 0;  // pixels (256 is stored as 0 in the directories)
  std::uint8_t colors = 0;    // palette entries, 0 for 256 or more
  std::uint16_t planes = 1, bit_count = 0;
  bool png = false;
  std::vector<std::uint8_t> data;  // the image as the .ico holds it (a DIB or a PNG)
};

// Reads a .ico file; errors name `what`.
bool ReadIcoFile(std::span<const std::uint8_t> bytes, const std::string& what,
                 std::vector<Image>* images, std::string* err);

// Replaces the icon group `group_id` of `table` and its images by `images`: images that no other
// group uses are removed, the new ones take the lowest free icon numbers.
bool ReplaceIconGroup(pe::ResourceTable* table, std::uint16_t group_id,
                      const std::vector<Image>& images, std::string* err);

// The sizes of icon group `group_id` ("16x16 32-bit, 32x32 32-bit"); empty when there is none.
std::string DescribeIconGroup(const pe::ResourceTable& table, std::uint16_t group_id);

}  // namespace patchbuild::icon
