// The commands that make and read patch executables: make, show, verify, apply.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config_block.h"
#include "core/trailer.h"
#include "patchbuild/cli.h"
#include "patchbuild/config_ini.h"
#include "patchbuild/file_io.h"
#include "patchbuild/fill.h"
#include "patchbuild/identity.h"
#include "patchbuild/make_patch.h"
#include "patchbuild/native_apply.h"
#include "patchbuild/options.h"
#include "patchbuild/password.h"
#include "patchbuild/progress.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;

// Holds two commands driven by getopt: RunMake diffs two trees into a patch executable, and
// RunShow takes such a file apart again and prints it. Both first collect the options into locals,
// then check them, then work, and return the process exit code, with wrong command lines kept
// apart from failures. RunMake ends in WritePatchExecutable; RunShow starts from LoadPatchExe,
// whose PatchExe holds the file's bytes and the offsets into them. The patch data is serialized by
// vp::WritePatch on one side and read by vp::InspectPatch and vp::ReadPatch on the other.
constexpr const char* kMakeHelp =
    "Usage: patchbuild make --old DIR --new DIR --config C.ini -o OUT.exe [OPTIONS]\n"
    "\n"
    "Compares the tree DIR of the installed version (--old) with the tree of the new\n"
    "version (--new) and writes OUT.exe: a copy of the updater template with C.ini's\n"
    "texts in its configuration block, followed by the patch data and its trailer.\n"
    "Files only in the new tree are added, files only in the old tree removed, changed\n"
    "files patched (or replaced whole when that is smaller), unchanged files left alone;\n"
    "directories are made and removed as the trees say.\n"
    "\n"
    "  --old DIR             tree of the version the users have\n"
    "  --new DIR             tree of the version to update to\n"
    "  --config C.ini        configuration file (as for 'patchbuild fill')\n"
    "  -o, --output OUT.exe  the patch executable to write\n"
    "  --template T.exe      updater template (default: the one installed beside the tool)\n"
    "  --password-file F     protect the patch with the password on F's first line\n"
    "                        (- reads it from standard input)\n"
    "  --kdf-iterations N    rounds of the password's key derivation (default 600000;\n"
    "                        fewer make guessing the password cheaper: for tests only)\n"
    "  --oem-codepage N      OEM code page of the configuration texts (default 437)\n"
    "  --ansi-codepage N     code page of the file names on the users' Windows (default 1252)\n"
    "  -j, --jobs N          files diffed at once (default: one per core)\n"
    "  --memory MIB          memory the diffing may use at once (default: half the machine's)\n"
    "  -q, --quiet           no progress bar and no summary\n"
    "  -h, --help            this text\n"
    "\n"
    "The same inputs give the same bytes, except for a protected patch, whose key is salted\n"
    "afresh each time; with SOURCE_DATE_EPOCH set, later file times are recorded as it.\n"
    "On any error nothing is written.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong command line.\n";

// The numbers here are plain text: 437 and 1252 must follow CommonCodepages, and the count of
// texts must follow velmora::kSlotCount, by which RunShow loops.
constexpr const char* kShowHelp =
    "Usage: patchbuild show PATCH.exe [--list] [--password-file F] [--oem-codepage N]\n"
    "\n"
    "Prints the 31 texts of the configuration block by name (in the configuration file's\n"
    "syntax), the trailer, and a summary of the patch data: entries by operation, sizes,\n"
    "whether it is protected. Applies nothing.\n"
    "\n"
    "  --list                one line per entry\n"
    "  --password-file F     the password of a protected patch, to list its entries\n"
    "  --oem-codepage N      code page in which to read the texts (default 437)\n"
    "  --ansi-codepage N     code page of the password (default 1252)\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit codes: 0 done, 1 not a patch executable or unreadable, 2 wrong command line.\n";

// The values stand when the options are not given. The oem page is for the texts of the
// configuration block, the ansi page for the password, the metadata and the file names.
struct CommonCodepages {
  int oem = 437;
  int ansi = 1252;
};

// Prints and yields the exit code at once, so a caller can do both in its return statement.
// Mistakes on the command line go through UsageError instead.
int Fail(const std::string& what) {
  PrintError(what);
  return kExitError;
}

std::string ByteCount(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// True when `inner` is `outer` or lies below it (both made absolute and normal, links resolved
// where they exist).
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code ec;
  const auto a = std::filesystem::weakly_canonical(inner, ec);
  const auto b = std::filesystem::weakly_canonical(outer, ec);
  // Both paths are walked by whole components until they differ or one ends. Outer /srv/app
  // against inner /srv/app2 stops at app against app2, so the answer is no, where a test of string
  // prefixes would say yes.
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Reaching the end of b means that all of outer was matched, so equal paths count as within. The
  // second test covers an outer path with a trailing separator, whose last component is empty.
  return bi == b.end() || (std::next(bi) == b.end() && bi->empty());
}

// The trees must be apart, and the output outside both: its temporary file would otherwise be
// walked into the patch.
bool CheckPlaces(const std::string& old_root, const std::string& new_root,
                 const std::string& output, std::string* err) {
  if (Within(old_root, new_root) || Within(new_root, old_root)) {
    *err = old_root + " and " + new_root + ": one tree lies inside the other";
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

}  // namespace

// Goes through the options, the cheap checks, opening the output, the diff, serializing the patch
// data, writing the executable and the summary. A failure returns at once, so the slow diff is
// reached only when the checks before it have passed.
int RunMake(int argc, char** argv) {
  MakeOptions mo;
  std::string config, templ, output, password_file;
  CommonCodepages cp;
  bool quiet = false;
  // Long-only options start at 256, above the character codes, so that they cannot collide with
  // 'o', 'j', 'q' and 'h' in the same switch.
  enum { kOld = 256, kNew, kConfig, kTemplate, kPassword, kOem, kAnsi, kMemory, kKdf };
  // The help text quotes this default as 600000 by hand; the two must agree.
  std::uint32_t kdf_iterations = vp::kDefaultKdfIterations;
  // By getopt_long's rules a null third field makes it return the fourth, so --output and -o reach
  // the same case. The row of zeros ends the table.
  static const option kOptions[] = {
      {"old", required_argument, nullptr, kOld},
      {"new", required_argument, nullptr, kNew},
      {"config", required_argument, nullptr, kConfig},
      {"template", required_argument, nullptr, kTemplate},
      {"output", required_argument, nullptr, 'o'},
      {"password-file", required_argument, nullptr, kPassword},
      {"oem-codepage", required_argument, nullptr, kOem},
      {"ansi-codepage", required_argument, nullptr, kAnsi},
      {"jobs", required_argument, nullptr, 'j'},
      {"memory", required_argument, nullptr, kMemory},
      {"kdf-iterations", required_argument, nullptr, kKdf},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  OptionReader reader("make", argc, argv, "ho:j:q", kOptions);
  int c;
  while ((c = reader.Next()) != -1) {
    int n = 0;
    switch (c) {
      case kOld:
        mo.old_root = reader.arg();
        break;
      case kNew:
        mo.new_root = reader.arg();
        break;
      case kConfig:
        config = reader.arg();
        break;
      case kTemplate:
        templ = reader.arg();
        break;
      case 'o':
        output = reader.arg();
        break;
      case kPassword:
        password_file = reader.arg();
        break;
      case kOem:
      case kAnsi:
        if (!reader.CodepageArg(&n)) return kExitUsage;
        (c == kOem ? cp.oem : cp.ansi) = n;
        break;
      case 'j':
      case kMemory:
        if (!ParsePositive(reader.arg(), &n))
          return UsageError("make", std::string(c == 'j' ? "--jobs" : "--memory") +
                                        " wants a positive number, not '" + reader.arg() + "'");
        // --memory counts MiB: 512 becomes 512 << 20 = 536870912 bytes. The widening comes first
        // because 2048 << 20 is already too large for a 32-bit int.
        if (c == 'j')
          mo.jobs = n;
        else
          mo.memory_budget = std::uint64_t(n) << 20;
        break;
      case kKdf:
        if (!ParsePositive(reader.arg(), &n) || n < 1000 ||
            std::uint32_t(n) > vp::kMaxKdfIterations)
          return UsageError("make", "--kdf-iterations wants a number from 1000 to " +
                                        std::to_string(vp::kMaxKdfIterations));
        kdf_iterations = std::uint32_t(n);
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        // Returns at once, so --help works without the required options; a faulty option in front
        // of it still ends the run first.
        std::fputs(kMakeHelp, stdout);
        return kExitOk;
      default:
        return kExitUsage;
    }
  }
  if (reader.HasOperands())
    return UsageError("make", "unexpected argument '" + reader.FirstOperand() + "'");
  // An option counts as missing when its value is empty, so --old "" is refused too. Unlike the
  // template, these four have no default.
  if (mo.old_root.empty()) return UsageError("make", "--old is missing");
  if (mo.new_root.empty()) return UsageError("make", "--new is missing");
  if (config.empty()) return UsageError("make", "--config is missing");
  if (output.empty()) return UsageError("make", "-o is missing");
  if (config == "-" && password_file == "-")
    return UsageError("make",
                      "the configuration and the password cannot both come from standard input");
  if (templ.empty()) {
    templ = DefaultTemplatePath();
    if (templ.empty()) return Fail("no updater template beside the tool; give one with --template");
  }
  const auto started = std::chrono::steady_clock::now();

  // Everything cheap is checked before the trees are diffed.
  OemConverter oem(cp.oem), ansi(cp.ansi, "ANSI");
  if (!oem.ok()) return Fail("OEM code page " + std::to_string(cp.oem) + " is not known");
  if (!ansi.ok()) return Fail("ANSI code page " + std::to_string(cp.ansi) + " is not known");
  std::string err, ini;
  ConfigTexts texts;
  Identity identity;
  vp::Metadata metadata;
  // The file is read once and parsed twice from ini, for the block's texts and for the identity; a
  // second read would find nothing when the name is "-".
  if (!ReadFile(config, &ini, &err) || !ParseConfigText(ini, config, oem, &texts, &err) ||
      !ParseIdentity(ini, config, &identity, &err) ||
      !IdentityMetadata(identity, ansi, &metadata, &err))
    return Fail(err);
  std::string templ_bytes;
  if (!ReadFile(templ, &templ_bytes, &err)) return Fail(err);
  std::vector<std::uint8_t> styled, filled;
  if (!ApplyIdentity(identity, AsBytes(templ_bytes), templ, output, &styled, &err) ||
      !FillTemplate(styled, templ, texts, &filled, &err) ||
      !CheckTitleLinesSent(metadata, filled, &err))
    return Fail(err);
  SecretString password;
  if (!password_file.empty() && !ReadPassword(password_file, ansi, &password, &err))
    return Fail(err);
  if (!CheckPlaces(mo.old_root, mo.new_root, output, &err)) return Fail(err);
  OutputFile out;
  // Opening comes after CheckPlaces, so a refused output is left alone, and before BuildPatch, so
  // an output that cannot be opened is known before the slow part.
  if (!out.Open(output, &err)) return Fail(err);

  mo.ansi_codepage = cp.ansi;
  // The reproducible-builds convention: times after SOURCE_DATE_EPOCH are recorded as it, so a
  // fresh checkout of the same trees gives the same bytes.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    // Trailing characters are refused because end must reach the terminator: "1700000000s" stops
    // at s. Zero and negative numbers are refused by the test on v.
    char* end = nullptr;
    const long long v = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || v <= 0)
      return Fail("SOURCE_DATE_EPOCH is not a positive number of seconds");
    mo.mtime_limit = v;
  }
  mo.progress = !quiet && Progress::StderrIsTerminal();
  vp::Patch patch;
  MakeStats stats;
  if (!BuildPatch(mo, &patch, &stats, &err)) return Fail(err);
  // BuildPatch fills patch, so the metadata goes in afterwards, and before WritePatch serializes
  // it.
  patch.metadata = metadata;

  std::vector<std::uint8_t> data;
  vp::WriteOptions wo;
  wo.password = password.value();
  wo.kdf_iterations = kdf_iterations;
  vp::Error perr;
  // The outcome is stored so that the wipe runs before either way out below; the password in wo is
  // not needed once WritePatch has returned.
  const bool written = vp::WritePatch(patch, wo, &data, &perr);
  velmora::crypto::Wipe(
      std::span(reinterpret_cast<std::uint8_t*>(wo.password.data()), wo.password.size()));
  if (!written) return Fail("cannot write the patch data: " + perr.message);
  const std::span<const std::uint8_t> parts[] = {data};
  if (!WritePatchExecutable(filled, parts, &out, &err)) return Fail(err);

  if (!quiet) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "%s: %s in %.1f s%s\n"
        "  files: %d added (%d of them renamed), %d removed, %d patched, %d replaced, "
        "%d unchanged\n"
        "  directories: %d made, %d removed\n"
        "  new content %s, patch data %s\n",
        output.c_str(), ByteCount(out.size()).c_str(), secs,
        password.value().empty() ? "" : ", protected", stats.added, stats.renamed, stats.removed,
        stats.patched, stats.replaced, stats.unchanged, stats.mkdirs, stats.rmdirs,
        ByteCount(stats.new_bytes).c_str(), ByteCount(data.size()).c_str());
  }
  return kExitOk;
}

namespace {

// A patch executable read whole: its block and where its patch data lies.
struct PatchExe {
  // Owns the file's content; data() is a view into it, so changing, moving or destroying the
  // object ends the view.
  std::string bytes;
  std::size_t block_offset = 0;
  velmora::SlotTexts texts;
  velmora::PatchDataSpan span;
  // Valid once LoadPatchExe has returned true, as that sets span. With data_begin 1000 and
  // data_end 1600 it covers 600 bytes.
  std::span<const std::uint8_t> data() const {
    return AsBytes(bytes).subspan(span.data_begin, span.data_end - span.data_begin);
  }
};

// Fills exe step by step: after false some of its fields may be set and others not, so callers use
// it only after true.
bool LoadPatchExe(const std::string& path, PatchExe* exe, std::string* err) {
  if (!ReadFile(path, &exe->bytes, err)) return false;
  const auto bytes = AsBytes(exe->bytes);
  const auto at = velmora::FindConfigBlock(bytes);
  if (!at) {
    *err = path + ": no configuration block; not a patch executable";
    return false;
  }
  exe->block_offset = *at;
  std::string why;
  // The block is read from its own offset on, while the patch data is looked for in the whole
  // file, as the offsets in span count from the file's start.
  if (!velmora::ReadConfigBlock(bytes.subspan(*at), &exe->texts, &why) ||
      !velmora::FindPatchData(bytes, &exe->span, &why)) {
    *err = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

// Prints in layers: block texts, trailer, format summary, entries. It stops with success, not
// failure, when the entries are sealed and no password file is given, or when the payload is of
// another format, since `patchbuild fill` appends whatever it is handed.
int RunShow(int argc, char** argv) {
  CommonCodepages cp;
  std::string password_file;
  bool list = false;
  enum { kPassword = 256, kOem, kAnsi, kList };
  static const option kOptions[] = {
      {"list", no_argument, nullptr, kList},
      {"password-file", required_argument, nullptr, kPassword},
      {"oem-codepage", required_argument, nullptr, kOem},
      {"ansi-codepage", required_argument, nullptr, kAnsi},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  OptionReader reader("show", argc, argv, "h", kOptions);
  int c;
  while ((c = reader.Next()) != -1) {
    int n = 0;
    switch (c) {
      case kList:
        list = true;
        break;
      case kPassword:
        password_file = reader.arg();
        break;
      case kOem:
      case kAnsi:
        if (!reader.CodepageArg(&n)) return kExitUsage;
        (c == kOem ? cp.oem : cp.ansi) = n;
        break;
      case 'h':
        std::fputs(kShowHelp, stdout);
        return kExitOk;
      default:
        return kExitUsage;
    }
  }
  const auto operands = reader.Operands();
  if (operands.empty()) return UsageError("show", "name the patch executable");
  if (operands.size() > 1)
    return UsageError("show", "unexpected argument '" + std::string(operands[1]) + "'");
  const std::string path = operands[0];

  // The texts only have to be turned from the OEM page for printing, hence a decoder; the
  // converter is for the password.
  OemDecoder oem(cp.oem);
  OemConverter ansi(cp.ansi, "ANSI");
  if (!oem.ok()) return Fail("OEM code page " + std::to_string(cp.oem) + " is not known");
  if (!ansi.ok()) return Fail("ANSI code page " + std::to_string(cp.ansi) + " is not known");
  std::string err;
  PatchExe exe;
  if (!LoadPatchExe(path, &exe, &err)) return Fail(err);

  std::printf("; %s: %s\n\n", path.c_str(), ByteCount(exe.bytes.size()).c_str());
  std::printf(
      "[config]\n; configuration block at offset 0x%zX, %zu of %zu bytes used, "
      "OEM code page %d\n",
      exe.block_offset, velmora::BlockBytesUsed(exe.texts), velmora::kBlockUsedLimit, cp.oem);
  // A slot's name and its text share the index. The std::string copy gives %s a terminated text
  // and lives until printf returns.
  for (int i = 0; i < velmora::kSlotCount; ++i)
    std::printf("%s = %s\n", std::string(velmora::kSlotNames[i]).c_str(),
                oem.ToConfigSyntax(exe.texts[i]).c_str());
  PrintIdentity(AsBytes(exe.bytes), exe.data(), cp.ansi, stdout);
  // The trailer starts at data_end. If it also ends the file, nothing follows; bytes after it are
  // taken to be the certificate table of a signature.
  const bool at_end = exe.span.data_end + velmora::kTrailerSize == exe.bytes.size();
  std::printf(
      "\n; trailer at offset 0x%" PRIX64 " (%s)\n; patch data at offset 0x%" PRIX64 ", %s\n",
      exe.span.data_end, at_end ? "end of file" : "in front of the signature's certificate table",
      exe.span.data_begin, ByteCount(exe.span.data_end - exe.span.data_begin).c_str());

  vp::PatchInfo info;
  vp::Error perr;
  // Takes no password, so a protected patch still shows its version and its number of entries.
  if (!vp::InspectPatch(exe.data(), &info, &perr)) {
    std::printf("; the patch data is not a patch of this tool: %s\n", perr.message.c_str());
    return kExitOk;
  }
  std::printf("; patch format version %u, %u entries, %s\n", info.version, info.entry_count,
              info.is_protected ? "protected by a password" : "not protected");
  SecretString password;
  if (info.is_protected) {
    if (password_file.empty()) {
      std::printf("; the entries are sealed; give --password-file to see them\n");
      return kExitOk;
    }
    if (!ReadPassword(password_file, ansi, &password, &err)) return Fail(err);
  }
  vp::Patch patch;
  // password is empty for an unprotected patch. What was printed before stays on standard output
  // even if this fails.
  if (!vp::ReadPatch(exe.data(), password.value(), &patch, &perr))
    return Fail(path + ": " + perr.message);
  // Indexed by the number of the operation, so each vp::Op value must stay below 7; a new one
  // beyond that needs a longer array.
  int count[7] = {};
  std::uint64_t old_bytes = 0, new_bytes = 0, data_bytes = 0;
  for (const auto& e : patch.entries) {
    ++count[static_cast<int>(e.op)];
    old_bytes += e.old_size;
    new_bytes += e.new_size;
    data_bytes += e.data.size();
  }
  std::printf(
      "; files: %d added, %d removed, %d patched, %d replaced\n"
      "; directories: %d made, %d removed\n"
      "; old content %s, new content %s, codec data %s\n",
      count[int(vp::Op::kAdd)], count[int(vp::Op::kDelete)], count[int(vp::Op::kPatch)],
      count[int(vp::Op::kReplace)], count[int(vp::Op::kMkdir)], count[int(vp::Op::kRmdir)],
      ByteCount(old_bytes).c_str(), ByteCount(new_bytes).c_str(), ByteCount(data_bytes).c_str());
  if (list) {
    for (const auto& e : patch.entries) {
      std::printf(";   %-7s %s", std::string(vp::OpName(e.op)).c_str(), e.path.c_str());
      // An entry with both sides must be tested first, or a branch for one side would take it and
      // drop a size. An entry with neither gets only its name and path.
      if (vp::OpHasOld(e.op) && vp::OpHasNew(e.op))
        std::printf("  %" PRIu64 " -> %" PRIu64 " bytes, data %zu", e.old_size, e.new_size,
                    e.data.size());
      else if (vp::OpHasNew(e.op))
        std::printf("  %" PRIu64 " bytes, data %zu", e.new_size, e.data.size());
      else if (vp::OpHasOld(e.op))
        std::printf("  %" PRIu64 " bytes", e.old_size);
      std::printf("\n");
    }
  }
  return kExitOk;
}

}  // namespace patchbuild
