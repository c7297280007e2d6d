// The command-line frame of the build tool: exit codes, option reading and the help texts shared
// by its commands.
#pragma once

#include <string>

namespace patchbuild {

// Exit codes (documented in the vendor guide and in --help).
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;          // the command failed (input, output, patch)
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitNotApplicable = 3;  // verify: the patch does not apply to the tree

int RunFill(int argc, char** argv);
int RunMake(int argc, char** argv);
int RunShow(int argc, char** argv);
int RunVerify(int argc, char** argv);
int RunApply(int argc, char** argv);

// Prints "patchbuild: <what>" to standard error.
void PrintError(const std::string& what);
// Usage error: the message, a pointer to --help, and kExitUsage.
int UsageError(const std::string& command, const std::string& what);

// The updater template installed beside the tool: "updater.exe" in the tool's own folder, or, in
// the build tree, ../../win32/bin/updater.exe from it. Empty when neither exists.
std::string DefaultTemplatePath();

}  // namespace patchbuild
