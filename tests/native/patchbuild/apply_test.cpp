// verify, apply and undo through the engine's core on real trees: a made patch brings the old tree
// to the new one, verify tells the states apart and never changes anything, both run with the
// switches the update passes, and undo puts the tree back from the store an apply left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "patchbuild/cli.h"
#include "patchengine/core/crypto.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;
using pbtest::StdoutOf;

// Every file with its content and every directory, hidden ones included: what "unchanged" means.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // Keys are paths relative to the root with forward slashes, so snapshots of two trees in
  // different places can be compared directly. A directory has an entry of its own, which makes an
  // empty or missing directory show up as a difference too.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    m[rel] = e.is_directory() ? "<dir>" : pbtest::ReadAll(e.path());
  }
  return m;
}

constexpr const char* kUndoStore = ".velmora-undo";

// The same without the undo store that an apply with "u" leaves (the installed files only).
std::map<std::string, std::string> Installed(const fs::path& root) {
  auto m = Snapshot(root);
  // The match is by prefix, so the entry for the store directory goes together with what lies
  // below it, such as ".velmora-undo/latest".
  std::erase_if(m, [](const auto& kv) { return kv.first.starts_with(kUndoStore); });
  return m;
}

// Shared fixture: a scratch directory with an old tree, a new tree, a template and a
// configuration, from which Make builds patch.exe and Copy gives trees to work on. MakeTrees has
// to come first because it sets dir_; a test that wants other trees sets dir_ and writes the same
// files itself.
class ApplyTest : public ::testing::Test {
 protected:
  // The two trees differ in one way of each kind: app.bin and readme.txt change, lang/de.txt is
  // added in a new directory, gone/x.txt disappears together with its directory, and same.txt
  // stays. The counts that the show test expects follow from this, so a file added here changes
  // them.
  void MakeTrees(const std::string& name) {
    dir_ = pbtest::ScratchDir(name);
    std::string big(200000, '\0');
    // Fills the file with varied bytes that are the same in each run: index 0 gives 0, index 1
    // gives 2654435761 >> 13 = 324027, whose low byte is 0xBB.
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string big2 = big;
    // The insertion moves everything after offset 5000 by 14 bytes, so old and new content agree
    // over long stretches but not at the same offsets.
    big2.insert(5000, "inserted bytes");
    pbtest::WriteAll(dir_ / "old/app.bin", big);
    pbtest::WriteAll(dir_ / "old/readme.txt", std::string("1.0\n"));
    pbtest::WriteAll(dir_ / "old/gone/x.txt", std::string("x"));
    pbtest::WriteAll(dir_ / "old/same.txt", std::string("same"));
    pbtest::WriteAll(dir_ / "new/app.bin", big2);
    pbtest::WriteAll(dir_ / "new/readme.txt", std::string("1.1\n"));
    pbtest::WriteAll(dir_ / "new/lang/de.txt", std::string("Hallo"));
    pbtest::WriteAll(dir_ / "new/same.txt", std::string("same"));
    pbtest::WriteAll(dir_ / "t.exe", pbtest::MakeTemplate());
    // A bare section header sets nothing, so a patch made with it takes its settings from the
    // template until Config writes others.
    pbtest::WriteAll(dir_ / "c.ini", std::string("[config]\n"));
  }
  // Replaces the whole file, so settings of an earlier call do not linger. It has no effect on a
  // patch already made: Make must run again afterwards.
  void Config(const std::string& lines) { pbtest::WriteAll(dir_ / "c.ini", "[config]\n" + lines); }
  // Runs the make command on the two trees and writes to exe(), so a second call in a test
  // replaces the first patch. GoogleTest's ASSERT macros cannot be used in a function that returns
  // a value; the error text is therefore reported here with EXPECT, and callers wrap the returned
  // code in ASSERT_EQ to stop the test.
  int Make(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"make",         "--old",    dir_ / "old",   "--new",
                                     dir_ / "new",   "--config", dir_ / "c.ini", "--template",
                                     dir_ / "t.exe", "-q",       "-o",           exe()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    const int rc = pbtest::RunCommand(RunMake, args, &err);
    EXPECT_EQ(rc, kExitOk) << err;
    return rc;
  }
  // Gives a fresh copy of the old tree. The name must be new within the test: without an overwrite
  // option fs::copy throws when a file is already there.
  fs::path Copy(const std::string& name) {
    fs::copy(dir_ / "old", dir_ / name, fs::copy_options::recursive);
    return dir_ / name;
  }
  std::string exe() const { return dir_ / "patch.exe"; }
  fs::path dir_;
};

TEST_F(ApplyTest, ApplyBringsTheOldTreeToTheNewOne) {
  MakeTrees("apply_ok");
  ASSERT_EQ(Make(), kExitOk);
  const auto target = Copy("target");
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), 0) << err;
  // Snapshot lists directories as well, so this also proves that lang was made and gone was
  // removed. The undo store is taken out of the target's side because the new tree has none.
  EXPECT_EQ(Installed(target), Snapshot(dir_ / "new"));
  // Applying again finds the new state and changes nothing.
  const auto after = Snapshot(target);
  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), 0) << err;
  EXPECT_EQ(Snapshot(target), after);
}

// Each case runs verify on one tree and compares exit code and message; for real directories it
// also compares the tree before and after. The case with the new tree shows that an already
// updated tree counts as fine.
TEST_F(ApplyTest, VerifyTellsTheStatesApartAndChangesNothing) {
  MakeTrees("verify");
  ASSERT_EQ(Make(), kExitOk);
  const auto good = Copy("good");
  const auto edited = Copy("edited");
  pbtest::WriteAll(edited / "readme.txt", std::string("1.0 edited by the user\n"));
  const auto missing = Copy("missing");
  fs::remove(missing / "app.bin");
  struct Case {
    fs::path tree;
    std::vector<std::string> extra;
    int exit_code;
    std::string message;
  } cases[] = {
      {good, {}, kExitOk, ""},
      {dir_ / "new", {}, kExitOk, ""},
      {edited, {}, kExitNotApplicable, "readme.txt is not the version this update expects"},
      // The template passes "i": a missing file is left out, as on the users' machines.
      {missing, {}, kExitOk, "warning: The file app.bin is missing and was left out"},
      {missing, {"--switches", "/noi"}, kExitNotApplicable, "app.bin is missing"},
      {dir_ / "nothing-here", {}, kExitError, "nothing-here: cannot read the tree"},
      {dir_ / "c.ini", {}, kExitError, "c.ini: cannot read the tree"},
  };
  for (const auto& c : cases) {
    // A path that is missing or is a plain file cannot be walked: the directory iterator would
    // throw. Such cases get an empty map of the same type and skip the comparison below.
    const auto before = fs::is_directory(c.tree) ? Snapshot(c.tree) : decltype(Snapshot(c.tree)){};
    std::vector<std::string> args = {"verify", exe(), "--old", c.tree};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunVerify, args, &err), c.exit_code) << c.tree << ": " << err;
    if (!fs::is_directory(c.tree)) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      continue;
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Snapshot(c.tree), before) << "verify changed " << c.tree;
  }
}

// The mismatch lies in readme.txt while app.bin, the directories and the other entries are as
// expected, so the apply has matching work to do besides the file that stops it.
TEST_F(ApplyTest, AFailedApplyLeavesTheTreeAsItWas) {
  MakeTrees("apply_fail");
  ASSERT_EQ(Make(), kExitOk);
  const auto target = Copy("target");
  // The last file in the patch's order does not match: everything before it must be undone.
  pbtest::WriteAll(target / "readme.txt", std::string("changed\n"));
  const auto before = Snapshot(target);
  std::string err;
  // The engine's result is said, not passed on as the exit code (2 is a wrong command line).
  EXPECT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), kExitError) << err;
  EXPECT_EQ(Snapshot(target), before);
  // The leading newline in the searched text requires the error to start a line of its own, after
  // the line that names the switches.
  EXPECT_NE(err.find("\npatchbuild: " + exe() + " was not applied to " + target.string() + ": "),
            std::string::npos)
      << err;
  for (const char* part : {"readme.txt is not the version this update expects",
                           "(result 13: a file to update has unexpected content)"})
    EXPECT_NE(err.find(part), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  // Two newlines, the last of them at the very end, mean exactly two complete lines: the failure
  // is told once, without a second message for the same cause.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "the switches line and one error";
}

// One target goes through the whole sequence: a wrong password, no password, then the right one.
// The final apply thus also shows that the refused attempts left nothing behind that stands in its
// way.
TEST_F(ApplyTest, ProtectedPatchNeedsItsPassword) {
  MakeTrees("apply_password");
  pbtest::WriteAll(dir_ / "pw", std::string("open sesame\n"));
  pbtest::WriteAll(dir_ / "wrong", std::string("open sesame!\n"));
  ASSERT_EQ(Make({"--password-file", dir_ / "pw", "--kdf-iterations", "2000"}), kExitOk);
  const auto target = Copy("target");
  const auto before = Snapshot(target);
  std::string err;
  EXPECT_EQ(pbtest::RunCommand(
                RunApply, {"apply", exe(), target, "-q", "--password-file", dir_ / "wrong"}, &err),
            kExitError)
      << err;
  EXPECT_NE(err.find("(result 10: no correct password was given); the password in " +
                     (dir_ / "wrong").string() + " is not this update's"),
            std::string::npos)
      << err;
  EXPECT_EQ(Snapshot(target), before);
  // Without a password the engine would only be stopped; the tool says what to give instead.
  const std::vector<std::vector<std::string>> without_password = {
      {"verify", exe(), "--old", target}, {"apply", exe(), target}};
  // The first word of each command line picks the function to run, since verify and apply take the
  // tree in different ways.
  for (const auto& args : without_password) {
    EXPECT_EQ(pbtest::RunCommand(args[0] == "verify" ? RunVerify : RunApply, args, &err),
              kExitError);
    // The whole output is compared, not searched, so a switches line or a second error before or
    // after this message would fail the test.
    EXPECT_EQ(err,
              "patchbuild: " + exe() + ": this update is protected: give --password-file FILE\n");
  }
  ASSERT_EQ(pbtest::RunCommand(
                RunApply, {"apply", exe(), target, "-q", "--password-file", dir_ / "pw"}, &err),
            0)
      << err;
  EXPECT_EQ(Installed(target), Snapshot(dir_ / "new"));
}

TEST_F(ApplyTest, ShowSummarisesAndListsTheEntries) {
  MakeTrees("show");
  pbtest::WriteAll(dir_ / "pw", std::string("pass\n"));
  ASSERT_EQ(Make(), kExitOk);
  int rc = -1;
  // The output file passed last is reused by the later calls; each call's text is checked before
  // the next one runs.
  std::string out = StdoutOf(RunShow, {"show", exe(), "--list"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk) << out;
  // The sizes come from MakeTrees: "Hallo" is 5 bytes and "x" is 1. For a deleted file the size
  // shown is that of the old content.
  for (const char* want : {"not protected", "1 added, 1 removed", "directories: 1 made, 1 removed",
                           ";   add     lang/de.txt  5 bytes", ";   delete  gone/x.txt  1 bytes",
                           ";   rmdir   gone\n", "(end of file)"})
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  EXPECT_EQ(out.find("same.txt"), std::string::npos) << "an unchanged file is listed";

  ASSERT_EQ(Make({"--password-file", dir_ / "pw", "--kdf-iterations", "2000"}), kExitOk);
  // Listing a protected patch without its password is no error: show exits with kExitOk and says
  // that the entries are sealed, but must not reveal a path, which the search for lang/de.txt
  // checks.
  out = StdoutOf(RunShow, {"show", exe(), "--list"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_NE(out.find("protected by a password"), std::string::npos) << out;
  EXPECT_NE(out.find("sealed"), std::string::npos) << out;
  EXPECT_EQ(out.find("lang/de.txt"), std::string::npos) << out;
  out = StdoutOf(RunShow, {"show", exe(), "--list", "--password-file", dir_ / "pw"}, &rc,
                 dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_NE(out.find("lang/de.txt"), std::string::npos) << out;
  // A password that is given but wrong is an error, unlike none at all, and that holds even
  // without --list.
  pbtest::WriteAll(dir_ / "bad", std::string("nope\n"));
  out = StdoutOf(RunShow, {"show", exe(), "--password-file", dir_ / "bad"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitError) << out;
}

// No trees are made and p.exe is never written, so the usage code has to come from the arguments
// alone, before a file is opened. The number of arguments printed on failure tells which case it
// was.
TEST_F(ApplyTest, CommandLineMistakes) {
  const std::vector<std::vector<std::string>> verify_cases = {
      {"verify"},
      {"verify", "p.exe"},
      {"verify", "p.exe", "q.exe", "--old", "d"},
      {"verify", "--old"}};
  for (const auto& args : verify_cases) {
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunVerify, args, &err), kExitUsage) << args.size();
  }
  const std::vector<std::vector<std::string>> apply_cases = {
      {"apply"}, {"apply", "p.exe"}, {"apply", "p.exe", "d", "more"}, {"apply", "--old", "d"}};
  for (const auto& args : apply_cases) {
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunApply, args, &err), kExitUsage) << args.size();
  }
}

// The switches a rehearsal uses are those the updater builds from the update's configuration.
TEST_F(ApplyTest, SwitchesComeFromTheUpdatesConfiguration) {
  MakeTrees("switches");
  // A letter in OptionsNotPassed yields no switch; each other letter yields "/x" when it is in
  // OptionsOn and "/nox" when it is not. In the second case S alone is on and b, c, e, t and u are
  // not passed, which leaves /noi, /nop and /s, with the letter case ignored. The order of the
  // switches is part of the expectation, as the strings are compared whole.
  struct Case {
    std::string config;
    std::string switches;
  } cases[] = {
      {"", "/i /nop /nos /u /nom"},  // the template: OptionsOn iu, OptionsNotPassed bcet
      {"OptionsOn = S\nOptionsNotPassed = bcetu\nExtraSwitchR = Yes\nDriveSearch = *\n"
       "RebootMode = d\nNoDelayCopy = Yes\n",
       "/r /noi /nop /s /nom /d** /w2 /nod"},
      // "t" is inverted: on in OptionsOn gives "/t"; any other DriveSearch text gives "/d*".
      {"OptionsOn = t\nOptionsNotPassed =\nDriveSearch = C\nRebootMode = W\n",
       "/nob /noc /noe /noi /nop /nos /t /nou /nom /d*"},
  };
  for (const auto& c : cases) {
    Config(c.config);
    ASSERT_EQ(Make(), kExitOk) << c.config;
    // The position in the table, 0, 1 and so on, makes the directory name unique, which Copy
    // needs.
    const auto target = Copy("target-" + std::to_string(&c - cases));
    std::string err;
    int rc = -1;
    const std::string out = StdoutOf(RunShow, {"show", exe(), "--json"}, &rc, dir_ / "show.json");
    ASSERT_EQ(rc, kExitOk) << out;
    // Cuts the text after the last closing brace, because the parser rejects anything but white
    // space behind the object.
    const auto j = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1));
    EXPECT_EQ(j["engine"]["switches"], c.switches) << c.config;
    EXPECT_EQ(pbtest::RunCommand(RunVerify, {"verify", exe(), "--old", target}, &err), kExitOk)
        << err;
    // rfind with position 0 can match at the start only, so a result of 0 means that the output
    // begins with this line.
    EXPECT_EQ(
        err.rfind(
            "patchbuild: engine switches from the update's configuration: " + c.switches + "\n", 0),
        0u)
        << err;
  }
}

// What the update does on the users' machines, the rehearsal does here: with "i" a missing file is
// left out, with "u" the originals are kept, and --switches says otherwise when asked.
TEST_F(ApplyTest, VerifyAndApplyDoWhatTheUpdateWillDo) {
  MakeTrees("rehearsal");
  // Each case gives verify's code, and apply's outcome is derived from it, so the two commands
  // cannot drift apart unnoticed. In the fourth case u is on but also in OptionsNotPassed: the
  // switch never reaches the engine, and the apply succeeds without keeping a store. In the fifth,
  // /noi from the command line beats the configured i, and the missing file stops both commands.
  struct Case {
    std::string config;
    std::vector<std::string> extra;
    int verify_code;
    bool keeps_undo;  // after a successful apply
  } cases[] = {
      {"OptionsOn = iu\n", {}, kExitOk, true},
      {"OptionsOn = u\n", {}, kExitNotApplicable, false},
      {"OptionsOn = i\n", {}, kExitOk, false},
      {"OptionsOn = iu\nOptionsNotPassed = bcetu\n", {}, kExitOk, false},
      {"OptionsOn = iu\n", {"--switches", "/noi /u"}, kExitNotApplicable, false},
      {"OptionsOn =\n", {"--switches", "/i /u"}, kExitOk, true},
  };
  for (const auto& c : cases) {
    // When extra is not empty it holds "--switches" and its value, so element 1 is the switch
    // text.
    SCOPED_TRACE(c.config + (c.extra.empty() ? "" : c.extra[1]));
    Config(c.config);
    ASSERT_EQ(Make(), kExitOk);
    const auto target = Copy("target-" + std::to_string(&c - cases));
    // readme.txt is in both trees with different content, so the patch needs the old file; with it
    // gone, the "i" switch decides whether the update goes on.
    fs::remove(target / "readme.txt");
    const auto before = Snapshot(target);
    std::vector<std::string> verify = {"verify", exe(), "--old", target};
    verify.insert(verify.end(), c.extra.begin(), c.extra.end());
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunVerify, verify, &err), c.verify_code) << err;
    if (!c.extra.empty()) {
      EXPECT_EQ(err.rfind("patchbuild: engine switches from --switches: " + c.extra[1] + "\n", 0),
                0u)
          << err;
    }
    EXPECT_EQ(Snapshot(target), before);
    std::vector<std::string> apply = {"apply", exe(), target, "-q"};
    apply.insert(apply.end(), c.extra.begin(), c.extra.end());
    const int applied = pbtest::RunCommand(RunApply, apply, &err);
    // The two commands report a refusal with different codes: verify has kExitNotApplicable for
    // it, while apply gives the general kExitError.
    EXPECT_EQ(applied, c.verify_code == kExitOk ? kExitOk : kExitError) << err;
    if (applied != kExitOk) {
      EXPECT_EQ(Snapshot(target), before);
      continue;
    }
    EXPECT_NE(err.find("patchbuild: warning: The file readme.txt is missing and was left out"),
              std::string::npos)
        << err;
    // A file that was left out is not created from the new version either, so the expected tree is
    // the new one without readme.txt.
    auto expected = Snapshot(dir_ / "new");
    expected.erase("readme.txt");
    EXPECT_EQ(Installed(target), expected);
    EXPECT_EQ(fs::exists(target / kUndoStore), c.keeps_undo);
  }
}

TEST_F(ApplyTest, ShowAndVerifySpeakJson) {
  MakeTrees("json");
  // The file receives a backslash followed by x01 as text, and the check below expects the single
  // byte 1 in its place. The two bytes of the accented letter must come through as valid UTF-8.
  Config("WindowTitle = Caf\xc3\xa9 \\x01\nOptionsNotPassed = bcetu\n");
  ASSERT_EQ(Make(), kExitOk);
  int rc = -1;
  const std::string out = StdoutOf(RunShow, {"show", exe(), "--json"}, &rc, dir_ / "show.json");
  ASSERT_EQ(rc, kExitOk) << out;
  const auto j = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1));
  ASSERT_EQ(j["config"]["texts"].size(), 31u);
  EXPECT_EQ(j["config"]["texts"]["WindowTitle"], "Caf\xc3\xa9 \x01");
  EXPECT_EQ(j["config"]["texts"]["OptionsChangeable"], "#don\xc3\x86t");  // 0x92 in 437
  // Sections without content must be empty objects, not null, so that a reader of the JSON can
  // look up keys without a special case.
  EXPECT_EQ(j["version"], nlohmann::json::object());
  EXPECT_EQ(j["status"], nlohmann::json::object());
  EXPECT_EQ(j["engine"]["undo_store"], false);
  const std::string bytes = pbtest::ReadAll(exe());
  EXPECT_EQ(j["size"], bytes.size());
  EXPECT_EQ(j["trailer"]["place"], "end of file");
  EXPECT_EQ(j["trailer"]["offset"], bytes.size() - 8);
  // The patch data must end where the 8-byte trailer begins: offset plus size equals the file size
  // minus 8, with no gap and no overlap.
  EXPECT_EQ(
      j["patch_data"]["offset"].get<std::uint64_t>() + j["patch_data"]["size"].get<std::uint64_t>(),
      bytes.size() - 8);
  const auto& entries = j["patch"]["entries"];
  ASSERT_EQ(entries.size(), j["patch"]["entry_count"]);
  // Indexing by path frees the checks from the order of the entries; at() throws for a path that
  // is not there, which fails the test.
  std::map<std::string, nlohmann::json> by_path;
  for (const auto& e : entries) by_path[e["path"]] = e;
  const std::string old_readme = "1.0\n", new_readme = "1.1\n";
  const auto& readme = by_path.at("readme.txt");
  EXPECT_EQ(readme["old_size"], old_readme.size());
  EXPECT_EQ(readme["new_size"], new_readme.size());
  auto hex = [](const std::string& content) {
    const auto d =
        velmora::crypto::Sha256Of(std::vector<std::uint8_t>(content.begin(), content.end()));
    std::string h;
    for (auto b : d) {
      char two[3];
      // The width of two keeps leading zeros: byte 0x0a becomes "0a". The buffer holds those two
      // digits and the terminating null.
      std::snprintf(two, sizeof two, "%02x", b);
      h += two;
    }
    return h;
  };
  EXPECT_EQ(readme["old_sha256"], hex(old_readme));
  EXPECT_EQ(readme["new_sha256"], hex(new_readme));
  EXPECT_GT(readme["data_size"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(by_path.at("gone/x.txt")["operation"], "delete");
  EXPECT_EQ(by_path.at("gone")["operation"], "rmdir");
  EXPECT_FALSE(by_path.at("gone").contains("old_size"));

  const auto edited = Copy("edited");
  pbtest::WriteAll(edited / "readme.txt", std::string("mine\n"));
  // In the last case --switches replaces the configured switches instead of adding to them, so
  // "/u" stands alone in the answer. The result stays 13 there, since an edited file is refused
  // with either set.
  struct Case {
    fs::path tree;
    std::vector<std::string> extra;
    int code;
    bool applies;
    int result;
    std::string switches, from;
  } cases[] = {
      {Copy("good"), {}, kExitOk, true, 0, "/i /nop /nos /nom", "configuration"},
      {edited, {}, kExitNotApplicable, false, 13, "/i /nop /nos /nom", "configuration"},
      {edited, {"--switches", "/u"}, kExitNotApplicable, false, 13, "/u", "--switches"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", exe(), "--old", c.tree, "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string v = StdoutOf(RunVerify, args, &rc, dir_ / "verify.json");
    EXPECT_EQ(rc, c.code) << v;
    // The object ends at the first closing brace that stands alone at the start of a line; braces
    // of nested objects are indented and do not match. Adding 2 keeps the newline and the brace
    // and drops what follows.
    const auto r = nlohmann::json::parse(v.substr(0, v.find("\n}\n") + 2));
    EXPECT_EQ(r["applies"], c.applies) << v;
    EXPECT_EQ(r["result"], c.result) << v;
    EXPECT_FALSE(r["result_text"].get<std::string>().empty());
    EXPECT_EQ(r["switches"], c.switches);
    EXPECT_EQ(r["switches_from"], c.from);
  }
}

// When verify cannot check at all it still answers in JSON, with the reason as its one error.
TEST_F(ApplyTest, VerifySpeaksJsonWhenItCannotCheck) {
  MakeTrees("json_fail");
  ASSERT_EQ(Make(), kExitOk);
  const auto pending = Copy("pending");
  // One byte of content is enough: verify has to report the pending update because the journal
  // exists.
  pbtest::WriteAll(pending / ".velmora-journal", std::string("x"));
  struct Case {
    std::string update;
    fs::path tree;
    std::string message;
  } cases[] = {
      {exe(), dir_ / "nothing-here", "nothing-here: cannot read the tree"},
      {exe(), dir_ / "c.ini", "c.ini: cannot read the tree"},
      {dir_ / "no-such.exe", Copy("good"), "no-such.exe: cannot open"},
      {exe(), pending, "an interrupted update is pending there"},
  };
  for (const auto& c : cases) {
    int rc = -1;
    const std::string v = StdoutOf(RunVerify, {"verify", c.update, "--old", c.tree, "--json"}, &rc,
                                   dir_ / "verify.json");
    EXPECT_EQ(rc, kExitError) << v;
    const std::size_t end = v.find("\n}\n");
    ASSERT_NE(end, std::string::npos) << "no JSON on standard output: " << v;
    const auto r = nlohmann::json::parse(v.substr(0, end + 2));
    EXPECT_EQ(r["applies"], false);
    // A null result tells "could not check" from a check that ran and gave a number, such as 13
    // for unexpected content.
    EXPECT_TRUE(r["result"].is_null()) << v;
    // This has to be an ASSERT, since the next line reads element 0.
    ASSERT_EQ(r["errors"].size(), 1u) << v;
    EXPECT_NE(r["errors"][0].get<std::string>().find(c.message), std::string::npos) << v;
    EXPECT_EQ(r["tree"], c.tree.string());
  }
}

// A file in the tree that cannot be read stops the users' run as well: the update does not apply
// (3), and the file is named; 1 is for a tree that cannot be opened at all.
TEST_F(ApplyTest, VerifySaysAnUnreadableFileIsInTheWay) {
  MakeTrees("unreadable");
  ASSERT_EQ(Make(), kExitOk);
  const auto tree = Copy("tree");
  // As root every file can be read: the check then runs in a child as an ordinary user, who owns
  // the tree (so that only the one file is in the way).
  if (geteuid() == 0) {
    // The recursive iterator does not yield the directory it starts from, so the tree's root needs
    // a chown of its own.
    ASSERT_EQ(chown(tree.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(tree))
      ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0) << e.path();
  }
  fs::permissions(tree / "readme.txt", fs::perms::none);
  // The child may have given up root by the time it writes, so it gets a directory of its own for
  // output. The permissions are set explicitly because the mode that create_directories gives is
  // reduced by the umask.
  const fs::path out_dir = dir_ / "out";
  fs::create_directories(out_dir);
  fs::permissions(out_dir, fs::perms::all);
  // The user is switched in a child because a process that has given up root cannot take it back,
  // and the remaining tests run in the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: after setuid the process no longer has the right to call
    // setgid. Exit code 99 marks a failure of this step, apart from what verify returns.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    int rc = -1;
    const std::string v =
        StdoutOf(RunVerify, {"verify", exe(), "--old", tree, "--json"}, &rc, out_dir / "v.json");
    // The child's memory is gone once it exits, so the text goes back through a file and the
    // return code through the exit status. _exit ends the child at once; returning would let it
    // carry on with the other tests as a second test run.
    pbtest::WriteAll(out_dir / "all.txt", v);
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "could not become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), kExitNotApplicable);
  const std::string v = pbtest::ReadAll(out_dir / "all.txt");
  const auto r = nlohmann::json::parse(v.substr(0, v.find("\n}\n") + 2));
  EXPECT_EQ(r["applies"], false);
  EXPECT_EQ(r["result"], 13) << v;
  ASSERT_EQ(r["errors"].size(), 1u) << v;
  EXPECT_NE(r["errors"][0].get<std::string>().find("readme.txt cannot be read"), std::string::npos)
      << v;
}

TEST_F(ApplyTest, ShowSaysWhetherTheUpdateKeepsAnUndoStore) {
  MakeTrees("show_undo");
  // The answer depends on whether "u" is both on and passed. The template has it on and passes it,
  // so the empty configuration says yes; the second case no longer passes it, and the third no
  // longer has it on, so both say no.
  struct Case {
    std::string config;
    std::string line;
  } cases[] = {
      {"",
       "; undo store: yes: the originals it replaces stay in .velmora-undo\\ inside the "
       "product folder"},
      {"OptionsNotPassed = bcetu\n", "; undo store: no\n"},
      {"OptionsOn = i\n", "; undo store: no\n"},
      {"NoLocate =\nOptionsChangeable = u\n", "(the user may change this in the Options dialog)"},
  };
  for (const auto& c : cases) {
    Config(c.config);
    ASSERT_EQ(Make(), kExitOk);
    int rc = -1;
    const std::string out = StdoutOf(RunShow, {"show", exe()}, &rc, dir_ / "show.txt");
    EXPECT_EQ(rc, kExitOk);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.config << out;
  }
}

TEST_F(ApplyTest, UndoPutsTheTreeBackFromTheStore) {
  MakeTrees("undo");
  ASSERT_EQ(Make(), kExitOk);
  const auto target = Copy("target");
  std::string err;
  // Nothing applied yet: no store to put anything back from.
  EXPECT_EQ(pbtest::RunCommand(RunUndo, {"undo", exe(), target}, &err), kExitError);
  EXPECT_NE(err.find("holds no undo store"), std::string::npos) << err;
  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), kExitOk) << err;
  ASSERT_EQ(Installed(target), Snapshot(dir_ / "new"));

  // An update that was not the last one applied cannot be undone first.
  pbtest::WriteAll(dir_ / "new/readme.txt", std::string("1.2\n"));
  const std::string first = dir_ / "first.exe";
  fs::rename(exe(), first);
  // The command line is spelled out because Make writes to exe(). It names no configuration, so
  // the template's settings apply, and with them the undo store that the next check relies on.
  std::vector<std::string> args = {"make",       "--old",           dir_ / "old",   "--new",
                                   dir_ / "new", "--template",      dir_ / "t.exe", "-q",
                                   "-o",         dir_ / "other.exe"};
  ASSERT_EQ(pbtest::RunCommand(RunMake, args, &err), kExitOk) << err;
  const auto other = Copy("other-target");
  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", dir_ / "other.exe", other, "-q"}, &err), 0);
  // The store in this tree belongs to other.exe. Putting its originals back on behalf of the first
  // update would mix two versions, so undo must refuse.
  EXPECT_EQ(pbtest::RunCommand(RunUndo, {"undo", first, other}, &err), kExitError);
  EXPECT_NE(err.find("was left by another update"), std::string::npos) << err;

  // The update was applied as patch.exe and is undone as first.exe, so the store must recognise it
  // by something other than its file name.
  ASSERT_EQ(pbtest::RunCommand(RunUndo, {"undo", first, target, "-q"}, &err), kExitOk) << err;
  EXPECT_EQ(Installed(target), Snapshot(dir_ / "old"));
  // Installed hides the store from the comparison above, so the removal of its "latest" entry is
  // checked separately; while it remained, the undone update would still look applied.
  EXPECT_FALSE(fs::exists(target / kUndoStore / "latest"));
}

// An update that only adds files keeps no original; with "u" on it must still finish cleanly, or
// its leftover journal would stop every later update of the tree.
TEST_F(ApplyTest, AnUpdateThatOnlyAddsFilesLeavesNoJournalBehind) {
  dir_ = pbtest::ScratchDir("apply_add_only");
  pbtest::WriteAll(dir_ / "old/a.txt", std::string("a"));
  pbtest::WriteAll(dir_ / "new/a.txt", std::string("a"));
  pbtest::WriteAll(dir_ / "new/b.txt", std::string("b"));
  pbtest::WriteAll(dir_ / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir_ / "c.ini", std::string("[config]\n"));
  ASSERT_EQ(Make(), kExitOk);
  const auto target = Copy("target");
  std::string err;
  // The second run meets a tree that is already up to date and has to end just as cleanly, without
  // a warning or a journal.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), kExitOk) << err;
    EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(target / ".velmora-journal")) << run;
    EXPECT_EQ(Installed(target), Snapshot(dir_ / "new"));
  }
  // There is no kept original to copy back, so undo has to remove b.txt instead. It must also
  // still work after the second apply, which therefore may not spoil the store that the first one
  // left.
  ASSERT_EQ(pbtest::RunCommand(RunUndo, {"undo", exe(), target, "-q"}, &err), kExitOk) << err;
  EXPECT_EQ(Installed(target), Snapshot(dir_ / "old"));
}

}  // namespace
}  // namespace patchbuild
