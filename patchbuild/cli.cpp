#include "patchbuild/cli.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace patchbuild {

void PrintError(const std::string& what) {
  std::fprintf(stderr, "patchbuild: %s\n", what.c_str());
}

int UsageError(const std::string& command, const std::string& what) {
  std::fprintf(stderr, "patchbuild %s: %s\nRun 'patchbuild %s --help' for usage.\n",
               command.c_str(), what.c_str(), command.c_str());
  return kExitUsage;
}

std::string DefaultTemplatePath() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = self.parent_path();
  for (const auto& candidate :
       {dir / "updater.exe", dir / ".." / ".." / "win32" / "bin" / "updater.exe"}) {
    if (std::filesystem::is_regular_file(candidate, ec))
      return candidate.lexically_normal().string();
  }
  return {};
}

}  // namespace patchbuild
