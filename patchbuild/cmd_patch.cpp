// The commands that read or write patch data: make, show, verify, apply.
#include "patchbuild/cli.h"

namespace patchbuild {

int RunMake(int, char**) {
  PrintError("make: not built yet");
  return kExitError;
}
int RunShow(int, char**) {
  PrintError("show: not built yet");
  return kExitError;
}
int RunVerify(int, char**) {
  PrintError("verify: not built yet");
  return kExitError;
}
int RunApply(int, char**) {
  PrintError("apply: not built yet");
  return kExitError;
}

}  // namespace patchbuild
