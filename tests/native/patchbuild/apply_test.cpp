// verify and apply through the engine's core on real trees: a made patch brings the old tree to
// the new one, verify tells the states apart and never changes anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "patchbuild/cli.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;

// Every file with its content and every directory, hidden ones included: what "unchanged" means.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    m[rel] = e.is_directory() ? "<dir>" : pbtest::ReadAll(e.path());
  }
  return m;
}

class ApplyTest : public ::testing::Test {
 protected:
  void MakeTrees(const std::string& name) {
    dir_ = pbtest::ScratchDir(name);
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string big2 = big;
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
    pbtest::WriteAll(dir_ / "c.ini", std::string("[config]\n"));
  }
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
  EXPECT_EQ(Snapshot(target), Snapshot(dir_ / "new"));
  // Applying again finds the new state and changes nothing.
  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), 0) << err;
  EXPECT_EQ(Snapshot(target), Snapshot(dir_ / "new"));
}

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
    int exit_code;
    std::string message;
  } cases[] = {
      {good, kExitOk, ""},
      {dir_ / "new", kExitOk, ""},
      {edited, kExitNotApplicable, "readme.txt is not the version this update expects"},
      {missing, kExitNotApplicable, "app.bin is missing"},
  };
  for (const auto& c : cases) {
    const auto before = Snapshot(c.tree);
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunVerify, {"verify", exe(), "--old", c.tree}, &err), c.exit_code)
        << c.tree << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Snapshot(c.tree), before) << "verify changed " << c.tree;
  }
}

TEST_F(ApplyTest, AFailedApplyLeavesTheTreeAsItWas) {
  MakeTrees("apply_fail");
  ASSERT_EQ(Make(), kExitOk);
  const auto target = Copy("target");
  // The last file in the patch's order does not match: everything before it must be undone.
  pbtest::WriteAll(target / "readme.txt", std::string("changed\n"));
  const auto before = Snapshot(target);
  std::string err;
  EXPECT_EQ(pbtest::RunCommand(RunApply, {"apply", exe(), target, "-q"}, &err), 13) << err;
  EXPECT_EQ(Snapshot(target), before);
}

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
            10)
      << err;
  EXPECT_EQ(Snapshot(target), before);
  EXPECT_EQ(pbtest::RunCommand(RunVerify, {"verify", exe(), "--old", target}, &err), kExitError);
  ASSERT_EQ(pbtest::RunCommand(
                RunApply, {"apply", exe(), target, "-q", "--password-file", dir_ / "pw"}, &err),
            0)
      << err;
  EXPECT_EQ(Snapshot(target), Snapshot(dir_ / "new"));
}

// Standard output of a command, through a file.
std::string StdoutOf(int (*cmd)(int, char**), const std::vector<std::string>& args, int* rc,
                     const fs::path& file) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* f = std::fopen(file.c_str(), "w");
  dup2(fileno(f), 1);
  std::string err;
  *rc = pbtest::RunCommand(cmd, args, &err);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  return pbtest::ReadAll(file) + err;
}

TEST_F(ApplyTest, ShowSummarisesAndListsTheEntries) {
  MakeTrees("show");
  pbtest::WriteAll(dir_ / "pw", std::string("pass\n"));
  ASSERT_EQ(Make(), kExitOk);
  int rc = -1;
  std::string out = StdoutOf(RunShow, {"show", exe(), "--list"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk) << out;
  for (const char* want : {"not protected", "1 added, 1 removed", "directories: 1 made, 1 removed",
                           ";   add     lang/de.txt  5 bytes", ";   delete  gone/x.txt  1 bytes",
                           ";   rmdir   gone\n", "(end of file)"})
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  EXPECT_EQ(out.find("same.txt"), std::string::npos) << "an unchanged file is listed";

  ASSERT_EQ(Make({"--password-file", dir_ / "pw", "--kdf-iterations", "2000"}), kExitOk);
  out = StdoutOf(RunShow, {"show", exe(), "--list"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_NE(out.find("protected by a password"), std::string::npos) << out;
  EXPECT_NE(out.find("sealed"), std::string::npos) << out;
  EXPECT_EQ(out.find("lang/de.txt"), std::string::npos) << out;
  out = StdoutOf(RunShow, {"show", exe(), "--list", "--password-file", dir_ / "pw"}, &rc,
                 dir_ / "show.txt");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_NE(out.find("lang/de.txt"), std::string::npos) << out;
  pbtest::WriteAll(dir_ / "bad", std::string("nope\n"));
  out = StdoutOf(RunShow, {"show", exe(), "--password-file", dir_ / "bad"}, &rc, dir_ / "show.txt");
  EXPECT_EQ(rc, kExitError) << out;
}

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

}  // namespace
}  // namespace patchbuild
