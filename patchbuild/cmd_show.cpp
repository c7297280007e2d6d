// `patchbuild show`: what an update holds, for a person (in the configuration file's own syntax,
// so the texts can be pasted back) or, with --json, for a program.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "patchbuild/cli_options.h"
#include "patchbuild/oem_text.h"
#include "patchbuild/password.h"
#include "patchbuild/patch_exe.h"
#include "patchbuild/rehearsal.h"
#include "patchengine/core/engine.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;
using Json = nlohmann::ordered_json;

std::string ByteCount(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Each byte gives exactly two characters because %02x keeps the leading zero: 0x0A becomes "0a".
// The buffer has room for those two and the closing NUL.
std::string HexOf(const velmora::crypto::Sha256Digest& d) {
  std::string hex;
  for (const std::uint8_t b : d) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// What show learns of the patch data, for both forms of output.
struct Contents {
  bool readable = false;  // a patch of this tool
  std::string why_not;
  vp::PatchInfo info;
  bool sealed = false;  // protected, and no password given
  // Read only when the patch is readable and not sealed. Otherwise it stays as constructed, so
  // look at readable and sealed before taking its lack of entries for an empty update.
  vp::Patch patch;
};

std::string UndoLine(const UpdateSwitches& s) {
  std::string line = s.keeps_undo
                         ? std::string("yes: the originals it replaces stay in ") +
                               std::string(velmora::engine::kUndoDir) +
                               "\\ inside the product folder; 'patchbuild undo' puts them back"
                         : std::string("no");
  if (s.user_may_change_undo) line += " (the user may change this in the Options dialog)";
  return line;
}

class ShowCommand : public Command {
 public:
  // CLI11 writes the parsed values straight into the members bound here, so the command object has
  // to outlive the parse and Run must come after it. UPDATE has no leading dash, which makes it a
  // positional argument.
  void Declare(CLI::App* app) override {
    app->description(
        "Prints the 31 texts of the update's configuration block by name (in the configuration\n"
        "file's syntax), the engine switches it passes, the trailer, and a summary of the patch\n"
        "data: entries by operation, sizes, whether it is protected. Applies nothing.");
    app->add_option("UPDATE", path_, "the update (patch executable)")->type_name("")->required();
    app->add_flag("--list", list_, "one line per entry");
    app->add_flag("--json", json_, "everything as one JSON object on standard output");
    AddPasswordFile(app, &password_file_, "the password of a protected update, to see its entries");
    AddOemCodepage(app, &oem_, "code page in which to read the texts");
    AddAnsiCodepage(app, &ansi_, "code page of the file names and the password");
    app->footer("Exit codes: 0 done, 1 not an update or unreadable, 2 wrong command line.");
  }

  // Gathers everything first and prints last, so a failure on the way leaves no half report. Code
  // pages are tested before the file is loaded; then come the executable, its switches and the
  // patch data. Patch data that InspectPatch rejects does not end the run: the configuration is
  // still printed and the exit code is kExitOk.
  int Run() override {
    OemDecoder oem(oem_), names(ansi_);
    OemConverter ansi(ansi_, "ANSI");
    if (!oem.ok())
      return Fail("OEM code page " + std::to_string(oem_) +
                  " is not known to this system; give another with --oem-codepage");
    if (!ansi.ok() || !names.ok())
      return Fail("ANSI code page " + std::to_string(ansi_) +
                  " is not known to this system; give another with --ansi-codepage");
    std::string err;
    PatchExe exe;
    if (!LoadPatchExe(path_, &exe, &err)) return Fail(err);
    UpdateSwitches switches;
    if (!ReadUpdateSwitches(exe.block_area(), &switches, &err)) return Fail(path_ + ": " + err);

    Contents c;
    vp::Error perr;
    // InspectPatch takes no password, so the version, the entry count and the protection are known
    // even for a patch whose entries stay sealed.
    c.readable = vp::InspectPatch(exe.data(), &c.info, &perr);
    if (!c.readable) c.why_not = perr.message;
    if (c.readable) {
      SecretString password;
      // A protected patch without --password-file is no error. It is marked sealed and ReadPatch
      // is skipped, which leaves the report without entries.
      if (c.info.is_protected && password_file_.empty()) {
        c.sealed = true;
      } else {
        // Only a protected patch causes the password file to be read. For any other, password
        // stays as constructed and a --password-file given anyway is ignored.
        if (c.info.is_protected && !ReadPassword(password_file_, ansi, &password, &err))
          return Fail(err);
        if (!vp::ReadPatch(exe.data(), password.value(), &c.patch, &perr)) {
          if (perr.code == vp::Result::kWrongPassword)
            return Fail(path_ + ": the password in " + password_file_ +
                        " is not this update's; check the file (its first line is the password)");
          return Fail(path_ + ": " + perr.message + "; build the update again, or copy it whole");
        }
      }
    }
    if (json_)
      PrintJson(exe, switches, c, oem, names);
    else
      PrintText(exe, switches, c, oem, names);
    return kExitOk;
  }

 private:
  static int Fail(const std::string& what) {
    PrintError(what);
    return kExitError;
  }

  // Writes everything but the [config] header and its name = value lines behind a semicolon, so
  // the whole report still reads as a configuration file. The report narrows in steps: it ends
  // early for unreadable patch data, for a sealed patch, and before the entry lines unless --list
  // was given.
  void PrintText(const PatchExe& exe, const UpdateSwitches& switches, const Contents& c,
                 const OemDecoder& oem, const OemDecoder& names) const {
    std::printf("; %s: %s\n\n", path_.c_str(), ByteCount(exe.bytes.size()).c_str());
    std::printf(
        "[config]\n; configuration block at offset 0x%zX, %zu of %zu bytes used, "
        "OEM code page %d\n",
        exe.block_offset, velmora::BlockBytesUsed(exe.texts), velmora::kBlockUsedLimit, oem_);
    // Every slot is printed, empty ones too. The names are string views, which %s cannot take, so
    // each is copied into a temporary string that lives until printf returns.
    for (int i = 0; i < velmora::kSlotCount; ++i)
      std::printf("%s = %s\n", std::string(velmora::kSlotNames[i]).c_str(),
                  oem.ToConfigSyntax(exe.texts[i]).c_str());
    std::printf("\n; engine switches: %s\n; undo store: %s\n", switches.switches.c_str(),
                UndoLine(switches).c_str());
    // The trailer starts where the patch data ends, so data_end gives both its offset and the size
    // of the data: data from 0x1000 to 0x1400 puts the trailer at 0x1400 and counts 1024 bytes.
    std::printf(
        "; trailer at offset 0x%" PRIX64 " (%s)\n; patch data at offset 0x%" PRIX64 ", %s\n",
        exe.span.data_end,
        exe.trailer_at_end() ? "end of file" : "in front of the signature's certificate table",
        exe.span.data_begin, ByteCount(exe.span.data_end - exe.span.data_begin).c_str());
    if (!c.readable) {
      std::printf("; the patch data is not a patch of this tool: %s\n", c.why_not.c_str());
      return;
    }
    std::printf("; patch format version %u, %u entries, %s\n", c.info.version, c.info.entry_count,
                c.info.is_protected ? "protected by a password" : "not protected");
    if (c.sealed) {
      std::printf("; the entries are sealed; give --password-file to see them\n");
      return;
    }
    // operator[] creates a missing count as 0, so operations that do not occur print as 0 below
    // without a test.
    std::map<vp::Op, int> count;
    std::uint64_t old_bytes = 0, new_bytes = 0, data_bytes = 0;
    for (const auto& e : c.patch.entries) {
      ++count[e.op];
      old_bytes += e.old_size;
      new_bytes += e.new_size;
      data_bytes += e.data.size();
    }
    std::printf(
        "; files: %d added, %d removed, %d patched, %d replaced, %d checked\n"
        "; directories: %d made, %d removed\n"
        "; old content %s, new content %s, codec data %s\n",
        count[vp::Op::kAdd], count[vp::Op::kDelete], count[vp::Op::kPatch], count[vp::Op::kReplace],
        count[vp::Op::kCheck], count[vp::Op::kMkdir], count[vp::Op::kRmdir],
        ByteCount(old_bytes).c_str(),
        ByteCount(new_bytes).c_str(), ByteCount(data_bytes).c_str());
    if (!list_) return;
    for (const auto& e : c.patch.entries) {
      std::printf(";   %-7s %s", std::string(vp::OpName(e.op)).c_str(),
                  names.ToUtf8(e.path).c_str());
      if (!e.source.empty()) std::printf("  (from %s)", names.ToUtf8(e.source).c_str());
      // The test for both sides has to come first; otherwise an entry with old and new content
      // would be caught by the OpHasNew branch and lose its old size. An entry with neither side
      // ends after its path.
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

  // ordered_json keeps keys in the order they are assigned, so the statements here fix the layout
  // of the output. Unlike PrintText this has no early return and ignores list_: what cannot be
  // shown appears as null instead.
  void PrintJson(const PatchExe& exe, const UpdateSwitches& switches, const Contents& c,
                 const OemDecoder& oem, const OemDecoder& names) const {
    Json j;
    j["file"] = path_;
    j["size"] = exe.bytes.size();
    Json texts = Json::object();
    for (int i = 0; i < velmora::kSlotCount; ++i)
      texts[std::string(velmora::kSlotNames[i])] = oem.ToUtf8(exe.texts[i]);
    j["config"] = {{"offset", exe.block_offset},
                   {"bytes_used", velmora::BlockBytesUsed(exe.texts)},
                   {"bytes_limit", velmora::kBlockUsedLimit},
                   {"oem_codepage", oem_},
                   {"texts", texts}};
    // The [version] and [status] values, once an update carries them; empty until then.
    j["version"] = Json::object();
    j["status"] = Json::object();
    j["engine"] = {{"switches", switches.switches},
                   {"undo_store", switches.keeps_undo},
                   {"user_may_change_undo", switches.user_may_change_undo}};
    j["trailer"] = {{"offset", exe.span.data_end},
                    {"place", exe.trailer_at_end() ? "end of file" : "before certificate table"}};
    j["patch_data"] = {{"offset", exe.span.data_begin},
                       {"size", exe.span.data_end - exe.span.data_begin}};
    if (!c.readable) {
      j["patch"] = nullptr;
      j["patch_error"] = c.why_not;
    } else {
      Json p = {{"format_version", c.info.version},
                {"protected", c.info.is_protected},
                {"digest", HexOf(c.info.digest)},
                {"entry_count", c.info.entry_count},
                {"sealed", c.sealed}};
      Json entries = Json::array();
      for (const auto& e : c.patch.entries) {
        Json entry = {{"path", names.ToUtf8(e.path)}, {"operation", std::string(vp::OpName(e.op))}};
        if (!e.source.empty()) entry["source"] = names.ToUtf8(e.source);
        // The two tests are separate, not an else chain: an entry with both sides gets the old and
        // the new members, one with neither gets none of them. A program reading this must expect
        // the keys to be missing.
        if (vp::OpHasOld(e.op)) {
          entry["old_size"] = e.old_size;
          entry["old_sha256"] = HexOf(e.old_hash);
        }
        if (vp::OpHasNew(e.op)) {
          entry["new_size"] = e.new_size;
          entry["new_sha256"] = HexOf(e.new_hash);
          entry["mtime"] = e.mtime;
          entry["data_size"] = e.data.size();
        }
        entries.push_back(std::move(entry));
      }
      // null means that the entries are sealed, [] that the patch has none.
      p["entries"] = c.sealed ? Json(nullptr) : entries;
      j["patch"] = std::move(p);
    }
    // Bytes that are not UTF-8 (a file name given on the command line) must not stop the output.
    std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  }

  std::string path_, password_file_;
  bool list_ = false, json_ = false;
  int oem_ = 437, ansi_ = 1252;
};

}  // namespace

// ShowCommand sits in the unnamed namespace, so other files can get one only through this function
// and see it as a plain Command.
std::unique_ptr<Command> NewShowCommand() {
  return std::make_unique<ShowCommand>();
}

}  // namespace patchbuild
