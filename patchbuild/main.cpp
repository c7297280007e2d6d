// Entry of the vendor's build tool: picks the command and hands it the rest of the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "patchbuild/cli.h"

namespace {

constexpr const char* kHelp =
    "Usage: patchbuild COMMAND [OPTIONS]\n"
    "\n"
    "Builds self-applying update programs for Windows.\n"
    "\n"
    "Commands:\n"
    "  make     compare two trees and build a patch executable from them\n"
    "  fill     fill an updater template with configuration texts and a payload\n"
    "  show     print a patch executable's configuration, trailer and contents\n"
    "  verify   tell whether a patch executable applies to a tree (changes nothing)\n"
    "  apply    apply a patch executable to a tree on this machine\n"
    "\n"
    "Run 'patchbuild COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit codes: 0 success, 1 the command failed, 2 wrong command line,\n"
    "3 (verify) the patch does not apply to the tree.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return patchbuild::kExitUsage;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kHelp, stdout);
    return patchbuild::kExitOk;
  }
  // Each command sees its own name as argv[0].
  if (cmd == "fill") return patchbuild::RunFill(argc - 1, argv + 1);
  if (cmd == "make") return patchbuild::RunMake(argc - 1, argv + 1);
  if (cmd == "show") return patchbuild::RunShow(argc - 1, argv + 1);
  if (cmd == "verify") return patchbuild::RunVerify(argc - 1, argv + 1);
  if (cmd == "apply") return patchbuild::RunApply(argc - 1, argv + 1);
  patchbuild::PrintError("unknown command '" + cmd + "'");
  std::fputs("Run 'patchbuild --help' for the list of commands.\n", stderr);
  return patchbuild::kExitUsage;
}
