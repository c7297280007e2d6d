// A patch executable read whole, for the commands that look into one (show, verify, apply, undo):
// its configuration block and where its patch data lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/config_block.h"
#include "core/trailer.h"
#include "patchbuild/options.h"

namespace patchbuild {

struct PatchExe {
  std::string path;
  std::string bytes;
  std::size_t block_offset = 0;
  velmora::SlotTexts texts;
  velmora::PatchDataSpan span;
  std::span<const std::uint8_t> data() const {
    return AsBytes(bytes).subspan(span.data_begin, span.data_end - span.data_begin);
  }
  std::span<const std::uint8_t> block_area() const { return AsBytes(bytes).subspan(block_offset); }
  // The trailer ends the file (false: it stands in front of a signature's certificate table).
  bool trailer_at_end() const { return span.data_end + velmora::kTrailerSize == bytes.size(); }
};

// Errors name the file and say what to do.
bool LoadPatchExe(const std::string& path, PatchExe* exe, std::string* err);

// The first 16 hex digits of the patch's digest: the name of its folder in the undo store.
std::string UndoStoreId(const PatchExe& exe);

}  // namespace patchbuild
