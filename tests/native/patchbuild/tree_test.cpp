// Walking and comparing trees: which changes come out, in which order, and what a tree may not
// hold.
#include "patchbuild/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;

// A tree from a list of paths: names ending in "/" are directories, the rest files whose content
// is given after "=" (or the name itself).
void MakeTree(const fs::path& root, const std::vector<std::string>& entries) {
  fs::create_directories(root);
  for (const auto& e : entries) {
    if (e.back() == '/') {
      fs::create_directories(root / e);
      continue;
    }
    const auto eq = e.find('=');
    const std::string name = e.substr(0, eq);
    pbtest::WriteAll(root / name, eq == std::string::npos ? name : e.substr(eq + 1));
  }
}

std::string Describe(const std::vector<TreeChange>& changes) {
  std::string s;
  for (const auto& c : changes) {
    static const char* kNames[] = {"add", "remove", "modify", "mkdir", "rmdir"};
    s += std::string(kNames[static_cast<int>(c.change)]) + " " + c.path + "\n";
  }
  return s;
}

TEST(TreeDiff, ChangesComeInAnOrderThatCanBeCarriedOut) {
  struct Case {
    const char* name;
    std::vector<std::string> old_tree, new_tree;
    std::string changes;
  } cases[] = {
      {"empty", {}, {}, ""},
      {"files",
       {"keep.txt", "gone.txt", "edit.txt=1"},
       {"keep.txt", "edit.txt=22", "new.txt"},
       "remove gone.txt\nmodify edit.txt\nmodify keep.txt\nadd new.txt\n"},
      {"nested directories go deepest first and come parents first",
       {"a/", "a/b/", "a/b/c/", "a/b/c/f", "a/x"},
       {"n/", "n/m/", "n/m/f"},
       "remove a/b/c/f\nremove a/x\nrmdir a/b/c\nrmdir a/b\nrmdir a\nmkdir n\nmkdir n/m\nadd "
       "n/m/f\n"},
      {"empty directory kept and added",
       {"same/", "old-empty/"},
       {"same/", "new-empty/"},
       "rmdir old-empty\nmkdir new-empty\n"},
      {"file becomes directory", {"x=file"}, {"x/", "x/inner"}, "remove x\nmkdir x\nadd x/inner\n"},
      {"directory becomes file", {"x/", "x/inner"}, {"x=file"}, "remove x/inner\nrmdir x\nadd x\n"},
      {"a renamed file is a removal and an addition",
       {"one=same"},
       {"two=same"},
       "remove one\nadd two\n"},
      // Windows sees one file under both names: it is changed under the name it has.
      {"case of a name changed", {"Readme.txt"}, {"README.txt"}, "modify Readme.txt\n"},
      // Windows folds every letter, not only A to Z.
      {"case of an accented name changed",
       {"\xc3\x84pfel.txt"},
       {"\xc3\xa4pfel.txt"},
       "modify \xc3\x84pfel.txt\n"},
      {"case of a Cyrillic directory changed",
       {"\xd0\x94/", "\xd0\x94/a=1"},
       {"\xd0\xb4/", "\xd0\xb4/a=2"},
       "modify \xd0\x94/a\n"},
      // "ß" has no one-letter capital; it is not "ss".
      {"sharp s is its own letter",
       {"Stra\xc3\x9f"
        "e"},
       {"STRASSE"},
       "remove Stra\xc3\x9f"
       "e\nadd STRASSE\n"},
      {"case of a directory changed",
       {"Docs/", "Docs/Sub/", "Docs/Sub/a=1"},
       {"docs/", "docs/Sub/", "docs/Sub/a=2", "docs/new/", "docs/new/b"},
       "mkdir Docs/new\nmodify Docs/Sub/a\nadd Docs/new/b\n"},
      // "a-b" sorts before "a/..." bytewise but a directory's contents stay right behind it.
      {"sort keeps contents behind their directory",
       {},
       {"a/", "a/z", "a-b", "a0"},
       "mkdir a\nadd a/z\nadd a-b\nadd a0\n"},
  };
  for (const auto& c : cases) {
    const auto dir = pbtest::ScratchDir("tree_diff");
    MakeTree(dir / "old", c.old_tree);
    MakeTree(dir / "new", c.new_tree);
    std::vector<TreeNode> o, n;
    std::string err;
    ASSERT_TRUE(WalkTree(dir / "old", &o, &err)) << err;
    ASSERT_TRUE(WalkTree(dir / "new", &n, &err)) << err;
    EXPECT_EQ(Describe(DiffTrees(o, n)), c.changes) << c.name;
  }
}

TEST(TreeWalk, ListsSizesAndDirectoriesWithATrailingSlashInTheRoot) {
  const auto dir = pbtest::ScratchDir("tree_walk");
  MakeTree(dir / "t", {"d/", "d/f=12345", "g=1"});
  std::vector<TreeNode> nodes;
  std::string err;
  ASSERT_TRUE(WalkTree((dir / "t").string() + "/", &nodes, &err)) << err;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].path, "d");
  EXPECT_TRUE(nodes[0].is_dir);
  EXPECT_EQ(nodes[1].path, "d/f");
  EXPECT_EQ(nodes[1].size, 5u);
  EXPECT_EQ(nodes[2].path, "g");
}

TEST(TreeWalk, RefusesWhatAWindowsTreeCannotHold) {
  const auto dir = pbtest::ScratchDir("tree_refuse");
  MakeTree(dir / "link", {"real"});
  ASSERT_EQ(symlink("real", (dir / "link" / "alias").c_str()), 0);
  MakeTree(dir / "fifo", {});
  ASSERT_EQ(mkfifo((dir / "fifo" / "pipe").c_str(), 0600), 0);
  MakeTree(dir / "file", {"f"});
  struct Case {
    fs::path root;
    std::string message;
  } cases[] = {
      {dir / "link", "link/alias: is a symbolic link"},
      {dir / "fifo", "fifo/pipe: is not a regular file or directory"},
      {dir / "missing", "missing: No such file or directory"},
      {dir / "file" / "f", "f: is not a directory"},
  };
  for (const auto& c : cases) {
    std::vector<TreeNode> nodes;
    std::string err;
    EXPECT_FALSE(WalkTree(c.root, &nodes, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(TreeWalk, NamesThatDifferOnlyInCaseClash) {
  const auto dir = pbtest::ScratchDir("tree_case");
  MakeTree(dir / "t", {"Dir/", "Dir/File.txt", "DIR/", "other"});
  std::vector<TreeNode> nodes;
  std::string err;
  ASSERT_TRUE(WalkTree(dir / "t", &nodes, &err)) << err;
  EXPECT_FALSE(CheckCaseClashes(nodes, "t", &err));
  EXPECT_NE(err.find("\"DIR\" and \"Dir\" differ only in case"), std::string::npos) << err;
  MakeTree(dir / "u", {"a.txt", "b.txt", "B.TXT"});
  ASSERT_TRUE(WalkTree(dir / "u", &nodes, &err)) << err;
  EXPECT_FALSE(CheckCaseClashes(nodes, "u", &err));
  MakeTree(dir / "v", {"a.txt", "b.txt", "c/", "c/a.txt"});
  ASSERT_TRUE(WalkTree(dir / "v", &nodes, &err)) << err;
  EXPECT_TRUE(CheckCaseClashes(nodes, "v", &err)) << err;
}

// Windows folds case over all of Unicode: letters outside A to Z clash as well.
TEST(TreeWalk, NamesThatDifferOnlyInTheCaseOfOtherLettersClash) {
  struct Case {
    std::vector<std::string> names;
    bool clash;
  } cases[] = {
      {{"\xc3\x84pfel.txt", "\xc3\xa4pfel.txt"}, true},      // Äpfel, äpfel
      {{"\xc3\xbf.txt", "\xc5\xb8.txt"}, true},              // ÿ, Ÿ (both in code page 1252)
      {{"\xc3\x89t\xc3\xa9/", "\xc3\xa9T\xc3\x89/"}, true},  // Été, éTÉ as directories
      {{"\xd0\x94.txt", "\xd0\xb4.txt"}, true},              // Д, д
      {{"\xce\xa3", "\xcf\x83"}, true},                      // Σ, σ
      {{"Stra\xc3\x9f"
        "e",
        "STRASSE"},
       false},                             // ß stays ß
      {{"\xc3\xa4.txt", "a.txt"}, false},  // ä is not a
      {{"\xc3\xa9", "e\xcc\x81"}, false},  // é and e + accent: two names
  };
  for (const auto& c : cases) {
    const auto dir = pbtest::ScratchDir("tree_case_unicode");
    MakeTree(dir / "t", c.names);
    std::vector<TreeNode> nodes;
    std::string err;
    ASSERT_TRUE(WalkTree(dir / "t", &nodes, &err)) << err;
    EXPECT_EQ(CheckCaseClashes(nodes, "t", &err), !c.clash) << c.names[0] << " " << c.names[1];
    if (c.clash) {
      EXPECT_NE(err.find("differ only in case"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace patchbuild
