// The error file's path rule; see error_file_path.h.
#include "app/error_file_path.h"

#include <cstring>

namespace velmora {

// The empty test has to come before the character is read. A longer text such as "1x" gives the
// same result as "1".
ErrorFileBase ErrorFileBaseFor(std::string_view error_file_dir) {
  if (error_file_dir.empty()) return ErrorFileBase::kNameOnly;
  switch (error_file_dir[0]) {
    case '1':
      return ErrorFileBase::kWindowsDir;
    case '2':
      return ErrorFileBase::kSystemDir;
    case '3':
      return ErrorFileBase::kTempDir;
    default:
      return ErrorFileBase::kNameOnly;
  }
}

bool BuildErrorFilePath(ErrorFileBase base, std::string_view directory, std::string_view name,
                        std::span<char> out) {
  const bool joined = base != ErrorFileBase::kNameOnly;
  // "C:\Windows" and "err.txt" give 10 + 1 + 7 = 18, which needs 19 bytes with the NUL.
  const std::size_t length = (joined ? directory.size() + 1 : 0) + name.size();
  // Empty is tested first because size() - 1 would wrap around to a huge number. Nothing has been
  // written yet, so a refusal leaves the buffer untouched.
  if (out.empty() || length > out.size() - 1) return false;
  char* p = out.data();
  if (joined) {
    std::memcpy(p, directory.data(), directory.size());
    p += directory.size();
    *p++ = '\\';
  }
  std::memcpy(p, name.data(), name.size());
  p[name.size()] = '\0';
  return true;
}

}  // namespace velmora
