/*
 * Reads a patch executable whole into memory, then records where its parts lie in those bytes. The
 * configuration block is found first, because its texts are read from that offset; a failed load
 * can leave the PatchExe partly filled.
 */
#include "patchbuild/patch_exe.h"

#include <cstdio>

#include "patchbuild/file_io.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {

bool LoadPatchExe(const std::string& path, PatchExe* exe, std::string* err) {
  exe->path = path;
  if (!ReadFile(path, &exe->bytes, err)) return false;
  const auto bytes = AsBytes(exe->bytes);
  const auto at = velmora::FindConfigBlock(bytes);
  if (!at) {
    *err = path + ": no configuration block; not an update made by patchbuild";
    return false;
  }
  exe->block_offset = *at;
  std::string why;
  if (!velmora::ReadConfigBlock(bytes.subspan(*at), &exe->texts, &why) ||
      !velmora::FindPatchData(bytes, &exe->span, &why)) {
    *err = path + ": " + why + "; build the update again, or copy it whole";
    return false;
  }
  return true;
}

std::string UndoStoreId(const PatchExe& exe) {
  const auto data = exe.data();
  std::string hex;
  if (data.size() < velmora::patch::kDigestSize) return hex;
  // The digest is the tail of the data; its first 8 bytes give the 16 digits. Data shorter than a
  // digest gives an empty id.
  for (std::size_t i = data.size() - velmora::patch::kDigestSize; hex.size() < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", data[i]);
    hex += two;
  }
  return hex;
}

}  // namespace patchbuild
