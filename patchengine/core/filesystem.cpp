// What every FileSystem shares, written once over its virtual operations.
#include "patchengine/core/filesystem.h"

#include <cstdint>

namespace velmora::fs {

bool FileSystem::ReadFile(const std::string& path, std::vector<std::uint8_t>* data, Error* err) {
  std::uint64_t size = 0;
  if (!FileSize(path, &size, err)) return false;
  if (size > std::uint64_t(SIZE_MAX / 2)) {
    err->status = Status::kOther;
    err->message = path + ": file is too large";
    return false;
  }
  data->resize(std::size_t(size));
  return ReadAt(path, 0, *data, err);
}

}  // namespace velmora::fs
