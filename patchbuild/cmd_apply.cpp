// `patchbuild verify` and `patchbuild apply`: a patch executable against a tree on this machine,
// through the engine's own apply core.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "patchbuild/cli.h"
#include "patchbuild/native_apply.h"
#include "patchbuild/options.h"
#include "patchbuild/password.h"
#include "patchengine/core/crypto.h"
#include "patchengine/core/errors.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;

constexpr const char* kVerifyHelp =
    "Usage: patchbuild verify PATCH.exe --old DIR [--password-file F]\n"
    "\n"
    "Tells whether PATCH.exe applies to the tree DIR: every file the patch changes or removes\n"
    "must have the content the patch expects (or already the new one). Runs the engine's own\n"
    "checks and changes nothing.\n"
    "\n"
    "  --old DIR             the installed tree to check\n"
    "  --password-file F     the password of a protected patch (- reads standard input)\n"
    "  --ansi-codepage N     code page of the password (default 1252)\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit codes: 0 the patch applies (or the tree is already new), 3 it does not apply,\n"
    "1 the patch or the tree cannot be read, 2 wrong command line.\n";

constexpr const char* kApplyHelp =
    "Usage: patchbuild apply PATCH.exe DIR [--password-file F] [-q] [-v]\n"
    "\n"
    "Applies PATCH.exe to the tree DIR on this machine with the engine's apply core, as the\n"
    "updater does on Windows: new files are built beside their targets and checked before\n"
    "anything is replaced, and a failed apply is undone.\n"
    "\n"
    "  --password-file F     the password of a protected patch (- reads standard input)\n"
    "  --ansi-codepage N     code page of the password (default 1252)\n"
    "  -q, --quiet           only warnings and errors\n"
    "  -v, --verbose         every file and detail\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit code: the engine's result (0 success; the vendor guide lists the others);\n"
    "2 also for a wrong command line.\n";

struct ApplyArgs {
  NativeApplyOptions o;
  std::string password_file;
  int ansi = 1252;
};

// Reads the command line; returns an exit code, or -1 to go on.
int ReadApplyArgs(const char* command, int argc, char** argv, bool is_verify, ApplyArgs* a) {
  enum { kPassword = 256, kAnsi, kOld };
  static const option kOptions[] = {
      {"old", required_argument, nullptr, kOld},
      {"password-file", required_argument, nullptr, kPassword},
      {"ansi-codepage", required_argument, nullptr, kAnsi},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  OptionReader reader(command, argc, argv, "hqv", kOptions);
  int c;
  while ((c = reader.Next()) != -1) {
    switch (c) {
      case kOld:
        if (!is_verify)
          return UsageError(command, "unknown option --old (the tree follows the patch)");
        a->o.target_dir = reader.arg();
        break;
      case kPassword:
        a->password_file = reader.arg();
        break;
      case kAnsi:
        if (!reader.CodepageArg(&a->ansi)) return kExitUsage;
        break;
      case 'q':
        a->o.quiet = true;
        break;
      case 'v':
        a->o.verbose = true;
        break;
      case 'h':
        std::fputs(is_verify ? kVerifyHelp : kApplyHelp, stdout);
        return kExitOk;
      default:
        return kExitUsage;
    }
  }
  const auto ops = reader.Operands();
  const std::size_t want = is_verify ? 1 : 2;
  if (ops.size() < want)
    return UsageError(command, is_verify ? "name the patch executable"
                                         : "name the patch executable and the tree");
  if (ops.size() > want)
    return UsageError(command, "unexpected argument '" + std::string(ops[want]) + "'");
  a->o.patch_exe = ops[0];
  if (!is_verify) a->o.target_dir = ops[1];
  if (a->o.target_dir.empty()) return UsageError(command, "--old is missing");
  return -1;
}

bool LoadApplyPassword(ApplyArgs* a, SecretString* password) {
  if (a->password_file.empty()) return true;
  OemConverter ansi(a->ansi, "ANSI");
  std::string err;
  if (!ansi.ok()) {
    PrintError("ANSI code page " + std::to_string(a->ansi) + " is not known");
    return false;
  }
  if (!ReadPassword(a->password_file, ansi, password, &err)) {
    PrintError(err);
    return false;
  }
  a->o.password = password->value();
  return true;
}

void WipeOptionsPassword(NativeApplyOptions* o) {
  velmora::crypto::Wipe(
      std::span(reinterpret_cast<std::uint8_t*>(o->password.data()), o->password.size()));
  o->password.clear();
}

// Results that say the tree is not what the patch expects (as opposed to a patch that is bad).
bool IsNotApplicable(vp::Result r) {
  switch (r) {
    case vp::Result::kSystemNotFound:
    case vp::Result::kOldFileMissing:
    case vp::Result::kOldFileMismatch:
    case vp::Result::kFileInUse:
    case vp::Result::kWriteFailed:  // a read-only file in the way
      return true;
    default:
      return false;
  }
}

}  // namespace

int RunVerify(int argc, char** argv) {
  ApplyArgs a;
  if (const int rc = ReadApplyArgs("verify", argc, argv, true, &a); rc >= 0) return rc;
  SecretString password;
  if (!LoadApplyPassword(&a, &password)) return kExitError;
  VerifyReport report;
  std::string err;
  const bool ran = VerifyApply(a.o, &report, &err);
  WipeOptionsPassword(&a.o);
  if (!ran) {
    PrintError(err);
    return kExitError;
  }
  for (const auto& m : report.messages)
    if (m.starts_with("warning: ") || m.starts_with("error: "))
      std::fprintf(stderr, "%s\n", m.c_str());
  if (report.applies) {
    if (report.already_new)
      std::printf("%s: %s is already in the new state; nothing would change\n",
                  a.o.patch_exe.c_str(), a.o.target_dir.c_str());
    else
      std::printf("%s applies to %s\n", a.o.patch_exe.c_str(), a.o.target_dir.c_str());
    return kExitOk;
  }
  PrintError(a.o.patch_exe + " does not apply to " + a.o.target_dir + " (result " +
             std::to_string(vp::ResultCode(report.result)) + ": " +
             std::string(vp::ResultText(report.result)) + ")");
  return IsNotApplicable(report.result) ? kExitNotApplicable : kExitError;
}

int RunApply(int argc, char** argv) {
  ApplyArgs a;
  if (const int rc = ReadApplyArgs("apply", argc, argv, false, &a); rc >= 0) return rc;
  SecretString password;
  if (!LoadApplyPassword(&a, &password)) return kExitError;
  const vp::Result r = NativeApply(a.o);
  WipeOptionsPassword(&a.o);
  const int code = vp::ResultCode(r);
  if (r != vp::Result::kOk)
    PrintError("apply failed with result " + std::to_string(code) + ": " +
               std::string(vp::ResultText(r)));
  // Shells see only the low eight bits of an exit code.
  return code >= 0 && code <= 255 ? code : kExitError;
}

}  // namespace patchbuild
