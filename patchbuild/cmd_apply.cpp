// `patchbuild verify`, `apply` and `undo`: an update against a tree on this machine, through the
// engine's own apply core, with the switches the update passes on the users' machines.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "patchbuild/cli_options.h"
#include "patchbuild/file_io.h"
#include "patchbuild/native_apply.h"
#include "patchbuild/password.h"
#include "patchbuild/patch_exe.h"
#include "patchbuild/rehearsal.h"
#include "patchengine/core/crypto.h"
#include "patchengine/core/engine.h"
#include "patchengine/core/errors.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;
namespace ve = velmora::engine;
using vp::Result;

// Returns the exit code so that a caller can print and leave in one statement.
int Fail(const std::string& what) {
  PrintError(what);
  return kExitError;
}

// A tree that cannot be listed is the vendor's mistake, not a tree the update does not fit.
bool CheckTreeReadable(const std::string& dir, std::string* err) {
  // Tests only that the top folder can be opened; what is inside is left to the engine. Without
  // this check a mistyped DIR could look like a tree with missing files.
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *err = dir + ": cannot read the tree: " + std::strerror(errno) +
           "; name the folder that holds the installation";
    return false;
  }
  closedir(d);
  return true;
}

// Results that say the tree is not what the update expects (as opposed to an update that is bad).
bool IsNotApplicable(Result r) {
  // Decides between exit codes 3 and 1 in verify: a missing old file gives 3, a corrupt update
  // gives 1. A result not listed here counts as a failure of the run, not as an answer about the
  // tree.
  switch (r) {
    case Result::kSystemNotFound:
    case Result::kOldFileMissing:
    case Result::kOldFileMismatch:
    case Result::kFileInUse:
    case Result::kWriteFailed:  // a read-only file in the way
      return true;
    default:
      return false;
  }
}

std::string ResultPart(Result r) {
  return "result " + std::to_string(vp::ResultCode(r)) + ": " + std::string(vp::ResultText(r));
}

// What the vendor can do about a result.
std::string Advice(Result r, const std::string& dir, const std::string& password_file, int ansi) {
  // The password file and the code page matter only to the wrong-password advice. An empty return
  // means there is nothing to suggest, and Sentence then leaves out the last clause.
  switch (r) {
    case Result::kWrongPassword:
      return "the password in " + password_file +
             " is not this update's; check the file (its first line is the password, taken in "
             "ANSI code page " +
             std::to_string(ansi) + ")";
    case Result::kSystemNotFound:
      return "name the folder that holds the installation this update was made from";
    case Result::kOldFileMissing:
      return "put the file back, or let the update go on without it (option letter i in "
             "OptionsOn, or --switches)";
    case Result::kOldFileMismatch:
      return dir + " is not the version this update was made from";
    case Result::kWriteFailed:
      return "check the permissions and free space in " + dir +
             " (a read-only file needs ExtraSwitchR)";
    case Result::kFileInUse:
      return "close the program that holds the file";
    case Result::kRollbackFailed:
      return "run the same command again to finish putting " + dir + " right";
    // These results share one piece of advice because they blame the update, not the tree.
    case Result::kPatchUnreadable:
    case Result::kNoTrailer:
    case Result::kTruncated:
    case Result::kCorrupt:
    case Result::kBadEntry:
    case Result::kUnsafePath:
    case Result::kBadDelta:
    case Result::kNewFileMismatch:
      return "the update is damaged; build it again, or copy it whole";
    case Result::kUnsupportedVersion:
      return "the update was made by a newer patchbuild; use that one";
    case Result::kBusy:
      return "wait for the other update to end";
    case Result::kInternal:
      return "the engine ran out of memory or failed; report it with the update";
    default:
      return {};
  }
}

// The engine's errors as one clause ("The file a is missing in d" ...), without end stops.
std::string EngineWords(const EngineReport& r) {
  std::string words;
  // Takes a copy, since the text is trimmed while the report stays unchanged.
  for (std::string e : r.errors) {
    // Line breaks become blanks before the end is trimmed, so "The file a is missing.\n" loses
    // both the break and the stop. It also keeps the final message on one line.
    for (char& c : e)
      if (c == '\n' || c == '\r') c = ' ';
    while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.pop_back();
    // An error made only of stops and blanks is dropped, which avoids an empty clause between two
    // semicolons.
    if (e.empty()) continue;
    if (!words.empty()) words += "; ";
    words += e;
  }
  return words;
}

// "what: engine's words (result N: text); advice"
std::string Sentence(const std::string& what, const EngineReport& r, const std::string& dir,
                     const std::string& password_file, int ansi) {
  // The result code is printed even when the engine gave no words, so the reader has something to
  // look up.
  std::string s = what;
  const std::string words = EngineWords(r);
  if (!words.empty()) s += ": " + words;
  s += " (" + ResultPart(r.result) + ")";
  const std::string advice = Advice(r.result, dir, password_file, ansi);
  if (!advice.empty()) s += "; " + advice;
  return s;
}

// What verify and apply share: the update, the tree, the password and the switches.
class RehearsalCommand : public Command {
 protected:
  // Call this before declaring further arguments: CLI11 fills positionals in the order of
  // declaration, and UPDATE must come before the DIR of apply. The tree is not declared here
  // because verify takes it as --old.
  void DeclareCommon(CLI::App* app) {
    app->add_option("UPDATE", o_.patch_exe, "the update (patch executable)")
        ->type_name("")
        ->required();
    AddPasswordFile(app, &password_file_, "the password of a protected update");
    AddAnsiCodepage(app, &ansi_, "code page of the file names in the update and of the password");
    app->add_option("--switches", switches_,
                    "engine switches to use instead of those the update passes (\"/i /nou\")")
        ->type_name("\"...\"");
  }

  // Loads and checks everything before the engine runs; returns an exit code, or -1 to go on.
  int Prepare(const std::string& command, SecretString* password) {
    // Comes first because it needs nothing but the command line. It is the one check here that
    // ends with exit code 2 and does not set failure_.
    if (switches_given() && !CheckSwitchText(switches_, &err_)) return UsageError(command, err_);
    // Fills exe_, which the protection check and the reading of the switches below rely on.
    if (!LoadPatchExe(o_.patch_exe, &exe_, &err_)) return Refuse(err_);
    if (!CheckTreeReadable(o_.target_dir, &err_)) return Refuse(err_);
    vp::PatchInfo info;
    vp::Error perr;
    // Asks for the password file before the engine runs, so that a forgotten option is not
    // reported as a wrong password. If InspectPatch fails, the run goes on and the engine gives
    // its own result.
    if (vp::InspectPatch(exe_.data(), &info, &perr) && info.is_protected && password_file_.empty())
      return Refuse(o_.patch_exe + ": this update is protected: give --password-file FILE");
    // Built even when there is no password, since the same code page also serves the file names in
    // the update.
    OemConverter ansi(ansi_, "ANSI");
    if (!ansi.ok())
      return Refuse("ANSI code page " + std::to_string(ansi_) +
                    " is not known to this system; give another with --ansi-codepage");
    o_.ansi_codepage = ansi_;
    if (!password_file_.empty()) {
      if (!ReadPassword(password_file_, ansi, password, &err_)) return Refuse(err_);
      o_.password = password->value();
    }
    // Switches from the command line replace those of the update entirely; the two are not merged.
    if (switches_given()) {
      o_.switches = switches_;
    } else {
      UpdateSwitches from_update;
      if (!ReadUpdateSwitches(exe_.block_area(), &from_update, &err_))
        return Refuse(o_.patch_exe + ": " + err_);
      o_.switches = from_update.switches;
    }
    PrintNote(
        "engine switches " +
        std::string(switches_given() ? "from --switches" : "from the update's configuration") +
        ": " + (o_.switches.empty() ? "(none)" : o_.switches));
    // Exit codes run from 0 to 3, so a negative value cannot be mistaken for one; callers test for
    // rc >= 0.
    return -1;
  }

  // Fail for what went wrong before the engine could answer, kept for a caller that reports it.
  int Refuse(const std::string& what) {
    // PrintJson shows this text as the only error when there is no engine report.
    failure_ = what;
    return Fail(what);
  }

  void WipePassword() {
    // Wiping must come before clear, which sets the size to 0 and would leave the span empty.
    velmora::crypto::Wipe(
        std::span(reinterpret_cast<std::uint8_t*>(o_.password.data()), o_.password.size()));
    o_.password.clear();
  }

  // An explicitly empty --switches "" counts as not given, so the update's own switches are used.
  bool switches_given() const { return !switches_.empty(); }
  std::string switches_source() const { return switches_given() ? "--switches" : "configuration"; }

  // Where the engine found the installation, when that is not the named tree.
  std::string FoundElsewhere(const EngineReport& r) const {
    // Must match the start of the engine's message exactly; with other wording this function finds
    // nothing and the named tree is reported.
    constexpr std::string_view kFound = "The system to update was found in ";
    std::error_code ec;
    // Made absolute because the two paths are compared as text: "d" in /t becomes "/t/d". Links
    // are not resolved.
    const std::string named = std::filesystem::absolute(o_.target_dir, ec).string();
    for (const auto& info : r.infos) {
      if (!info.starts_with(kFound)) continue;
      std::string where = info.substr(kFound.size());
      // Removes the stop that ends the engine's sentence, so ".../d/app." yields the path
      // ".../d/app".
      if (!where.empty() && where.back() == '.') where.pop_back();
      if (where != named) return where;
    }
    return {};
  }

  // The options write directly into these members during the parse, and Prepare completes o_ for
  // the engine.
  NativeApplyOptions o_;
  std::string password_file_, switches_, err_;
  std::string failure_;  // see Refuse
  // The value set here is the default that the help shows, as AddAnsiCodepage reads it while
  // declaring.
  int ansi_ = 1252;
  // Used by Prepare for its checks and the switches; the engine is given the path in o_.patch_exe.
  PatchExe exe_;
};

// Answers in text or JSON without changing the tree. The exit code separates a tree that does not
// fit (3) from a check that could not be made (1).
class VerifyCommand : public RehearsalCommand {
 public:
  void Declare(CLI::App* app) override {
    app->description(
        "Tells whether the update applies to the tree DIR: every file it changes or removes must\n"
        "have the content the update expects (or already the new one). Runs the engine's own\n"
        "checks with the switches the update passes (its OptionsOn, OptionsNotPassed,\n"
        "ExtraSwitchR, DriveSearch, RebootMode and NoDelayCopy), and changes nothing. The\n"
        "engine's searches look only inside DIR.");
    DeclareCommon(app);
    app->add_option("--old", o_.target_dir, "the installed tree to check")
        ->type_name("DIR")
        ->required();
    app->add_flag("--json", json_, "the answer as one JSON object on standard output");
    app->footer(
        "Exit codes: 0 the update applies (or the tree is already new), 3 it does not apply\n"
        "(a file it changes is missing, has other content or cannot be read: the users' run\n"
        "would stop at it as well), 1 the update cannot be read or used, or DIR cannot be\n"
        "opened as a folder, 2 wrong command line. With --json the answer is printed for 0, 3\n"
        "and 1 alike.");
  }

  int Run() override {
    SecretString password;
    if (const int rc = Prepare("verify", &password); rc >= 0) {
      // A usage error (2) prints no JSON; only a failure of the command itself does.
      if (rc == kExitError && json_) PrintJson(nullptr, {});
      return rc;
    }
    VerifyReport report;
    // False means that the engine gave no answer and err_ says why. An update that does not fit
    // still returns true, with the reason in the report.
    const bool ran = VerifyApply(o_, &report, &err_);
    // Done before the branches below, so that each way out after the engine call leaves no
    // password in o_.
    WipePassword();
    if (!ran) {
      // Must come before PrintJson, which takes its error text from the failure_ set here.
      Refuse(err_);
      if (json_) PrintJson(nullptr, {});
      return kExitError;
    }
    // Warnings go to standard error, so they do not disturb the JSON, which lists them as well.
    for (const auto& w : report.warnings) PrintWarning(w);
    const std::string elsewhere = FoundElsewhere(report);
    const int code = report.applies                   ? kExitOk
                     : IsNotApplicable(report.result) ? kExitNotApplicable
                                                      : kExitError;
    // Printed before the branches so that codes 0, 3 and 1 all get their object. When the update
    // does not apply, the sentence on standard error follows too.
    if (json_) PrintJson(&report, elsewhere);
    if (report.applies) {
      if (json_) return code;
      // Names the folder the engine really checked when its search led away from the given one.
      const std::string tree = elsewhere.empty() ? o_.target_dir : elsewhere;
      if (report.already_new)
        std::printf("%s: %s is already in the new state; nothing would change\n",
                    o_.patch_exe.c_str(), tree.c_str());
      else
        std::printf("%s applies to %s\n", o_.patch_exe.c_str(), tree.c_str());
      return code;
    }
    // Code 3 says the update does not apply; code 1 only says it could not be checked, because the
    // tree may still be right.
    const std::string what =
        o_.patch_exe + (code == kExitNotApplicable
                            ? " does not apply to " + o_.target_dir
                            : " could not be checked against " + o_.target_dir);
    PrintError(Sentence(what, report, o_.target_dir, password_file_, ansi_));
    return code;
  }

 private:
  // The answer as one JSON object; without a report (the engine could not be run) the reason is
  // the one error, and the engine's result is null.
  void PrintJson(const VerifyReport* report, const std::string& elsewhere) const {
    using Json = nlohmann::ordered_json;
    // Stands in for a missing report so that the plain fields need no null test; fields that would
    // mislead without an engine answer test report themselves.
    const VerifyReport none;
    const VerifyReport& r = report ? *report : none;
    // The ordered JSON type keeps the keys in this order. "switches" is null when the run stopped
    // before they were known, while an empty string after an engine run means that none were
    // passed.
    Json j = {
        {"update", o_.patch_exe},
        {"tree", o_.target_dir},
        {"applies", r.applies},
        {"already_new", r.already_new},
        {"result", report ? Json(vp::ResultCode(r.result)) : Json(nullptr)},
        {"result_text", report ? Json(std::string(vp::ResultText(r.result))) : Json(nullptr)},
        {"switches", report || !o_.switches.empty() ? Json(o_.switches) : Json(nullptr)},
        {"switches_from", switches_source()},
        {"found_in", elsewhere.empty() ? Json(nullptr) : Json(elsewhere)},
        {"warnings", r.warnings},
        {"errors", report ? Json(r.errors) : Json::array({failure_})},
    };
    // File names on this system need not be valid UTF-8; the replace handler substitutes bad
    // bytes, where the default would throw.
    std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  }

  bool json_ = false;
};

// Changes the tree, unlike verify, but goes through the same Prepare, so both use the same
// password and switch rules.
class ApplyCommand : public RehearsalCommand {
 public:
  void Declare(CLI::App* app) override {
    app->description(
        "Applies the update to the tree DIR on this machine with the engine's apply core, as the\n"
        "updater does on Windows and with the switches the update passes: new files are built\n"
        "in a working folder and checked before anything is replaced, a failed apply is\n"
        "undone, and with the u option the originals stay in the undo store (see 'undo'). The\n"
        "engine's searches look only inside DIR.");
    DeclareCommon(app);
    // Declared after the common options so that DIR is the second argument. It fills the same
    // field as --old in verify.
    app->add_option("DIR", o_.target_dir, "the tree to update")->type_name("")->required();
    app->add_flag("-q,--quiet", o_.quiet, "only warnings and errors");
    app->add_flag("-v,--verbose", o_.verbose, "every file and detail");
    app->footer(
        "Exit codes: 0 applied, 1 not applied (the engine's result and its meaning are\n"
        "printed; the tree is as it was), 2 wrong command line.");
  }

  int Run() override {
    SecretString password;
    if (const int rc = Prepare("apply", &password); rc >= 0) return rc;
    const EngineReport r = NativeApply(o_);
    WipePassword();
    // An update that needs a restart has been applied, so it also exits with 0; the printed result
    // tells the two apart.
    if (r.result == Result::kOk || r.result == Result::kRestartNeeded) {
      // Quiet drops only the success line; a failure is still printed below.
      if (!o_.quiet)
        std::printf("%s was applied to %s (%s)\n", o_.patch_exe.c_str(), o_.target_dir.c_str(),
                    ResultPart(r.result).c_str());
      return kExitOk;
    }
    PrintError(Sentence(o_.patch_exe + " was not applied to " + o_.target_dir, r, o_.target_dir,
                        password_file_, ansi_));
    return kExitError;
  }
};

// Stands apart from RehearsalCommand because it takes neither a password nor switches. It checks
// that UPDATE is the newest one kept in the tree before the engine changes anything.
class UndoCommand : public Command {
 public:
  void Declare(CLI::App* app) override {
    app->description(
        "Puts the tree DIR back to the version it had before UPDATE was applied, from the undo\n"
        "store that an update with the u option leaves in the product folder\n"
        "(.velmora-undo). The newest version kept there must be UPDATE's.");
    app->add_option("UPDATE", update_, "the update that was applied")->type_name("")->required();
    app->add_option("DIR", dir_, "the tree it was applied to")->type_name("")->required();
    app->add_flag("-q,--quiet", quiet_, "only warnings and errors");
    AddAnsiCodepage(app, &ansi_, "code page of the file names in the update");
    app->footer(
        "Exit codes: 0 put back, 1 not put back (the tree is as it was), 2 wrong command line.");
  }

  int Run() override {
    std::string err;
    PatchExe exe;
    // The update is loaded only to compute its store id; NativeUndo is not given it.
    if (!LoadPatchExe(update_, &exe, &err)) return Fail(err);
    if (!CheckTreeReadable(dir_, &err)) return Fail(err);
    const std::filesystem::path root(dir_);
    const auto store = root / std::string(ve::kUndoDir);
    std::error_code ec;
    // With a journal in the tree, an unreadable store does not end the run here, and NativeUndo is
    // left to deal with it. A failed lookup counts as no journal.
    const bool pending = std::filesystem::exists(root / std::string(ve::kJournalName), ec);
    std::string list;
    if (!ReadFile((store / "latest").string(), &list, &err)) {
      if (!pending)
        return Fail(dir_ + ": holds no undo store (" + std::string(ve::kUndoDir) +
                    "); an update keeps one only when it passes the u switch ('patchbuild show' "
                    "says whether it does)");
    } else {
      while (!list.empty() && list.back() == '\n') list.pop_back();
      // The list has one id per line with the newest last. "A\nB" gives "B"; with a single line
      // rfind returns npos, and npos + 1 wraps to 0, which takes the whole text. The trailing line
      // breaks had to go first, or the newest id would come out empty.
      const std::string newest = list.substr(list.rfind('\n') + 1);
      const std::string mine = UndoStoreId(exe);
      // Kept versions come off from the newest backwards, so an older update is refused until the
      // later one is undone. The message shows both ids.
      if (newest != mine)
        return Fail(dir_ + ": the newest version kept there was left by another update (" + newest +
                    ", not " + update_ + "'s " + mine + "); undo with that update first");
    }
    const EngineReport r = NativeUndo(dir_, quiet_, ansi_);
    if (r.result == Result::kOk) return kExitOk;  // the engine has said where
    // The empty file name and the 0 fill parameters that only the wrong-password advice uses.
    PrintError(Sentence(dir_ + " was not put back", r, dir_, "", 0));
    return kExitError;
  }

 private:
  std::string update_, dir_;
  bool quiet_ = false;
  // Has to be set before Declare runs, since the help takes its default from here.
  int ansi_ = 1252;
};

}  // namespace

// The factories are the only way to these classes from outside, as the classes sit in an unnamed
// namespace; the command table holds pointers to them.
std::unique_ptr<Command> NewVerifyCommand() {
  return std::make_unique<VerifyCommand>();
}
std::unique_ptr<Command> NewApplyCommand() {
  return std::make_unique<ApplyCommand>();
}
std::unique_ptr<Command> NewUndoCommand() {
  return std::make_unique<UndoCommand>();
}

}  // namespace patchbuild
