// `patchbuild make`: two trees, a configuration and the template make an update.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patchbuild/cli_options.h"
#include "patchbuild/config_ini.h"
#include "patchbuild/file_io.h"
#include "patchbuild/fill.h"
#include "patchbuild/identity.h"
#include "patchbuild/make_patch.h"
#include "patchbuild/options.h"
#include "patchbuild/password.h"
#include "patchbuild/progress.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;

// Diffs two trees and writes the result as one executable: a template with its texts filled in,
// then the patch data. Declare ties the command line to the fields, and Run does the cheap checks
// first, then plans the trees, opens the output and only then diffs. The configuration feeds two
// ends: the texts that go into the template, and the metadata that joins the patch just before it
// is serialized. The free functions before the class check the places and word the messages and
// the summary.
std::string ByteCount(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

int Fail(const std::string& what) {
  PrintError(what);
  return kExitError;
}

// "1 added, 2 removed, 4 patched (2 of them from a renamed file), ...": each file counted once,
// under what the update does with it. A renamed file is said within that count: added with the
// content of a removed file, or patched from a removed file.
std::string FileCounts(const MakeStats& s) {
  // A zero count gives no text at all, so the summary never says "0 of them"; with n = 2 and
  // "renamed" it gives " (2 of them renamed)".
  auto within = [](int n, const char* what) {
    return n == 0 ? std::string() : " (" + std::to_string(n) + " of them " + what + ")";
  };
  return std::to_string(s.added) + " added" + within(s.renamed, "renamed") + ", " +
         std::to_string(s.removed) + " removed, " + std::to_string(s.patched) + " patched" +
         within(s.patched_from_renamed, "from a renamed file") + ", " + std::to_string(s.replaced) +
         " replaced, " + std::to_string(s.unchanged) + " unchanged";
}

// True when `inner` is `outer` or lies below it (both made absolute and normal, links resolved
// where they exist).
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code ec;
  const auto a = std::filesystem::weakly_canonical(inner, ec);
  const auto b = std::filesystem::weakly_canonical(outer, ec);
  // The paths are compared component by component, not as strings: /w/new/out.exe uses up all of
  // /w/new and is within it, while /w/newer stops at newer against new and is not.
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // An outer path that ends in a separator has an empty last component; when that is all that is
  // left of it, inner still counts as within.
  return bi == b.end() || (std::next(bi) == b.end() && bi->empty());
}

// The trees must be apart, and the output outside both: its temporary file would otherwise be
// walked into the patch.
bool CheckPlaces(const std::string& old_root, const std::string& new_root,
                 const std::string& output, std::string* err) {
  // Within looks one way only, so both orders are asked; the same directory given twice is caught
  // by the first.
  if (Within(old_root, new_root) || Within(new_root, old_root)) {
    *err = old_root + " and " + new_root + ": one tree lies inside the other; keep them apart";
    return false;
  }
  for (const auto* root : {&old_root, &new_root}) {
    if (Within(output, *root)) {
      *err = output + ": lies inside the tree " + *root + "; write the update elsewhere";
      return false;
    }
  }
  return true;
}

class MakeCommand : public Command {
 public:
  // The options store into the fields through references and pointers, so this object must stay
  // where it is until the command line is parsed.
  void Declare(CLI::App* app) override {
    app->description(
        "Compares the tree of the installed version (--old) with the tree of the new version\n"
        "(--new) and writes OUT.exe: a copy of the updater template with the configuration's\n"
        "texts in its block, followed by the patch data and its trailer. Files only in the new\n"
        "tree are added, files only in the old tree removed, changed files patched (or replaced\n"
        "whole when that is smaller), unchanged files left alone; directories are made and\n"
        "removed as the trees say.");
    app->add_option("--old", mo_.old_root, "tree of the version the users have")
        ->type_name("DIR")
        ->required();
    app->add_option("--new", mo_.new_root, "tree of the version to update to")
        ->type_name("DIR")
        ->required();
    app->add_option("-o,--output", output_, "the update to write")
        ->type_name("OUT.exe")
        ->required();
    app->add_option("--config", config_,
                    "configuration file (see the vendor guide); without it every text keeps "
                    "the template's")
        ->type_name("C.ini");
    app->add_option("--template", template_,
                    "updater template (default: the one installed beside the tool)")
        ->type_name("T.exe");
    AddPasswordFile(app, &password_file_, "protect the update with the password on F's first line");
    // The default shown in the help is taken from kdf_iterations_ at this point, so the field must
    // already hold it.
    app->add_option("--kdf-iterations", kdf_iterations_,
                    "rounds of the password's key derivation (fewer make guessing the password "
                    "cheaper: for tests only)")
        ->type_name("N")
        ->capture_default_str()
        ->check(NumberFrom(1000, vp::kMaxKdfIterations, "a number of rounds"));
    AddOemCodepage(app, &oem_, "OEM code page of the configuration texts on the users' Windows");
    AddAnsiCodepage(app, &ansi_, "ANSI code page of the file names on the users' Windows");
    app->add_option("-j,--jobs", mo_.jobs, "files diffed at once (default: one per core)")
        ->type_name("N")
        ->check(NumberFrom(1, 4096, "a number of jobs"));
    // The upper bound keeps the later shift to bytes in range: 2^30 MiB is 2^50 bytes.
    app->add_option("--memory", memory_mib_,
                    "memory the diffing may use at once (default: half the machine's)")
        ->type_name("MIB")
        ->check(NumberFrom(1, 1 << 30, "a number of MiB"));
    app->add_flag("-q,--quiet", quiet_, "no progress bar and no summary");
    app->footer(
        "The same inputs give the same bytes, except for a protected update, whose key is\n"
        "salted afresh each time; with SOURCE_DATE_EPOCH set, later file times are recorded\n"
        "as it. On any error nothing is written.\n"
        "Exit codes: 0 done, 1 failed, 2 wrong command line.");
  }

  int Run() override;

 private:
  MakeOptions mo_;
  std::string config_, template_, output_, password_file_;
  int oem_ = 437, ansi_ = 1252;
  std::uint32_t kdf_iterations_ = vp::kDefaultKdfIterations;
  // Zero means that --memory was not given, and Run then leaves mo_.memory_budget as it was.
  int memory_mib_ = 0;
  bool quiet_ = false;
};

int MakeCommand::Run() {
  if (config_ == "-" && password_file_ == "-")
    return UsageError("make",
                      "the configuration and the password cannot both come from standard input");
  // Widened before the shift: 4096 MiB is 4294967296 bytes, which no longer fits in 32 bits.
  if (memory_mib_ > 0) mo_.memory_budget = std::uint64_t(memory_mib_) << 20;
  if (template_.empty()) {
    template_ = DefaultTemplatePath();
    if (template_.empty())
      return Fail("no updater template beside the tool; give one with --template");
  }
  const auto started = std::chrono::steady_clock::now();

  // Everything cheap is checked before the trees are diffed.
  OemConverter oem(oem_), ansi(ansi_, "ANSI");
  if (!oem.ok())
    return Fail("OEM code page " + std::to_string(oem_) +
                " is not known to this system; give another with --oem-codepage");
  if (!ansi.ok())
    return Fail("ANSI code page " + std::to_string(ansi_) +
                " is not known to this system; give another with --ansi-codepage");
  std::string err;
  Configuration config;
  if (!ReadConfiguration(config_, oem, &config, &err)) return Fail(err);
  const ConfigTexts& texts = config.texts;
  const Identity& identity = config.identity;
  const std::vector<std::string>& warnings = config.warnings;
  vp::Metadata metadata;
  if (!IdentityMetadata(identity, ansi, &metadata, &err)) return Fail(err);
  for (const auto& w : warnings) PrintWarning(w);
  std::string templ_bytes;
  if (!ReadFile(template_, &templ_bytes, &err)) return Fail(err);
  std::vector<std::uint8_t> styled, filled;
  // CheckTitleLinesSent needs both the metadata and the finished template, so it comes last in the
  // chain.
  if (!ApplyIdentity(identity, AsBytes(templ_bytes), template_, output_, &styled, &err) ||
      !FillTemplate(styled, template_, texts, &filled, &err) ||
      !CheckTitleLinesSent(metadata, filled, &err))
    return Fail(err);
  SecretString password;
  // Without --password-file the password stays empty, and the summary below takes an empty
  // password to mean an unprotected update.
  if (!password_file_.empty() && !ReadPassword(password_file_, ansi, &password, &err))
    return Fail(err);
  // Must come before out.Open, so that a refused place is never opened for writing.
  if (!CheckPlaces(mo_.old_root, mo_.new_root, output_, &err)) return Fail(err);

  mo_.ansi_codepage = ansi_;
  // The reproducible-builds convention: times after SOURCE_DATE_EPOCH are recorded as it, so a
  // fresh checkout of the same trees gives the same bytes.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    // strtoll leaves end at the first character it cannot use: "12x" stops at x and is refused,
    // while "0" and "-5" fail the test on v. An empty variable counts as unset.
    char* end = nullptr;
    const long long v = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || v <= 0)
      return Fail(
          "SOURCE_DATE_EPOCH is not a positive number of seconds; set it to one, or unset it");
    mo_.mtime_limit = v;
  }
  // Every name is checked before anything is written.
  PatchPlan plan;
  // PlanPatch is given mo_, so the code page and the time limit must be set by now.
  if (!PlanPatch(mo_, &plan, &err)) return Fail(err);
  // Opened before the diff, so an output that cannot be opened is reported before the long work.
  OutputFile out;
  if (!out.Open(output_, &err)) return Fail(err);

  // The bar is left out when standard error goes to a file or a pipe.
  mo_.progress = !quiet_ && Progress::StderrIsTerminal();
  vp::Patch patch;
  MakeStats stats;
  if (!DiffPlan(mo_, std::move(plan), &patch, &stats, &err)) return Fail(err);
  // Set after DiffPlan, which fills patch, and before WritePatch, which serializes it.
  patch.metadata = metadata;

  std::vector<std::uint8_t> data;
  vp::WriteOptions wo;
  wo.password = password.value();
  wo.kdf_iterations = kdf_iterations_;
  vp::Error perr;
  // The result is kept and looked at only after the wipe, so the password in wo is cleared on
  // failure too.
  const bool written = vp::WritePatch(patch, wo, &data, &perr);
  velmora::crypto::Wipe(
      std::span(reinterpret_cast<std::uint8_t*>(wo.password.data()), wo.password.size()));
  if (!written) return Fail("cannot write the patch data: " + perr.message);
  const std::span<const std::uint8_t> parts[] = {data};
  if (!WritePatchExecutable(filled, parts, &out, &err)) return Fail(err);

  if (!quiet_) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "%s: %s in %.1f s%s\n"
        "  files: %s\n"
        "  directories: %d made, %d removed\n"
        "  new content %s, patch data %s\n",
        output_.c_str(), ByteCount(out.size()).c_str(), secs,
        password.value().empty() ? "" : ", protected", FileCounts(stats).c_str(), stats.mkdirs,
        stats.rmdirs, ByteCount(stats.new_bytes).c_str(), ByteCount(data.size()).c_str());
  }
  return kExitOk;
}

}  // namespace

std::unique_ptr<Command> NewMakeCommand() {
  return std::make_unique<MakeCommand>();
}

}  // namespace patchbuild
