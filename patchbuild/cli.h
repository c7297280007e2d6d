// The command-line frame of the build tool: exit codes, the one way errors and warnings are
// printed, and the entry of each command. Every command declares its options once (with CLI11) in
// its own file; help, checks and usage errors all come from that declaration.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace patchbuild {

// Exit codes (documented in the vendor guide and in --help).
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;          // the command failed (input, output, patch)
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitNotApplicable = 3;  // verify: the patch does not apply to the tree

// The whole tool: `args` is the command line after the program name ("make", "--old", ...).
int RunTool(const std::vector<std::string>& args);

// One command with `argv[0]` its name, as main would run it (the tests call these).
int RunFill(int argc, char** argv);
int RunMake(int argc, char** argv);
int RunShow(int argc, char** argv);
int RunVerify(int argc, char** argv);
int RunApply(int argc, char** argv);
int RunUndo(int argc, char** argv);

// "patchbuild: <what>" on standard error, one line.
void PrintError(const std::string& what);
// "patchbuild: warning: <what>" on standard error, one line.
void PrintWarning(const std::string& what);
// A command line that parses but does not make sense: "patchbuild: <command>: <what>; see
// 'patchbuild <command> --help'"; returns kExitUsage.
int UsageError(const std::string& command, const std::string& what);
// "patchbuild: <what>" on standard error for a line that is neither (which switches were used).
void PrintNote(const std::string& what);

// The updater template installed beside the tool: "updater.exe" in the tool's own folder, or, in
// the build tree, ../../win32/bin/updater.exe from it. Empty when neither exists.
std::string DefaultTemplatePath();

// One command of the tool: its options go into `app` (a subcommand of the tool); Run is called
// after a successful parse and returns the exit code.
class Command {
 public:
  virtual ~Command() = default;
  virtual void Declare(CLI::App* app) = 0;
  virtual int Run() = 0;
};

}  // namespace patchbuild
