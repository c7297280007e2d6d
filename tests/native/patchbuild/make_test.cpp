// Building patches from trees: the data turns the old tree into the new one, the output is
// reproducible however the work is spread, and the errors a vendor meets are named and leave
// nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "core/trailer.h"
#include "patchbuild/cli.h"
#include "patchbuild/make_patch.h"
#include "patchbuild/options.h"
#include "patchengine/codec/delta_decode.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;
namespace vp = velmora::patch;

// A tree as a map: path -> content, directories as path -> nullopt.
using TreeMap = std::map<std::string, std::optional<std::string>>;

// Keys use forward slashes, and a directory has no slash at its end, unlike the "bin/" spelling
// the tests write. Compare a tree that has directories with another tree read from disk, not with
// the map it was written from.
TreeMap ReadTreeMap(const fs::path& root) {
  TreeMap m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory())
      m[rel] = std::nullopt;
    else
      m[rel] = pbtest::ReadAll(e.path());
  }
  return m;
}

// Adds to what is already under root and removes nothing, so tests that reuse a folder must clear
// it or pick another name. The map's order puts "bin/" before "bin/app.dll", so a directory is
// made before its files.
void WriteTreeMap(const fs::path& root, const TreeMap& m) {
  fs::create_directories(root);
  for (const auto& [path, content] : m) {
    if (content)
      pbtest::WriteAll(root / path, *content);
    else
      fs::create_directories(root / path);
  }
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Carries out the entries on a tree held in memory, checking every promise an entry makes.
void ApplyEntries(const vp::Patch& patch, TreeMap* tree) {
  // The tree must be the old version on entry. This copy stays untouched while entries change the
  // tree, so a renamed file can still be read from its old name after the delete entry for that
  // name has run.
  const TreeMap original = *tree;
  for (const auto& e : patch.entries) {
    SCOPED_TRACE(e.path);
    // A source is read as the old tree had it: the engine stages every file before it removes any.
    const TreeMap& from = e.source.empty() ? *tree : original;
    const auto src = from.find(e.source.empty() ? e.path : e.source);
    // An entry that relies on old content must state its size and hash correctly, as these are
    // what an installation is recognised by.
    if (vp::OpHasOld(e.op)) {
      ASSERT_TRUE(src != from.end() && src->second) << "old file missing";
      ASSERT_EQ(src->second->size(), e.old_size);
      ASSERT_EQ(velmora::crypto::Sha256Of(Bytes(*src->second)), e.old_hash);
    }
    // Without an old file the delta is applied to an empty string, which suits an added file: its
    // data must then stand alone.
    std::string old_content = src != from.end() && src->second ? *src->second : "";
    auto it = tree->find(e.path);
    // In the cases below, continue finishes the entry without touching file content, while break
    // goes on to the delta after the switch. A new operation has to choose between the two.
    switch (e.op) {
      case vp::Op::kCheck:
        continue;  // the file stays as it is
      case vp::Op::kDelete:
        tree->erase(it);
        continue;
      // The name must be present and be a directory, which the map shows by an empty optional.
      // Whether files are still below it is not checked here.
      case vp::Op::kRmdir:
        ASSERT_TRUE(it != tree->end() && !it->second);
        tree->erase(it);
        continue;
      case vp::Op::kMkdir:
        ASSERT_TRUE(it == tree->end());
        (*tree)[e.path] = std::nullopt;
        continue;
      // The name must be free, or the entry would silently overwrite a file. After that an added
      // file is handled like a replaced one.
      case vp::Op::kAdd:
        ASSERT_TRUE(it == tree->end());
        [[fallthrough]];
      case vp::Op::kReplace:
        // The old content is dropped even if there is some, so a replacement whose delta secretly
        // needs the old file fails the hash check below.
        old_content.clear();
        break;
      // With a source, the delta starts from another name and the target must not exist yet.
      // Without one, the file is changed in place.
      case vp::Op::kPatch:
        if (!e.source.empty()) {
          ASSERT_TRUE(tree->find(e.path) == tree->end());
        }
        break;
    }
    std::uint64_t size = 0;
    std::string err;
    // The size is taken from the delta itself and compared with the entry before it is used,
    // because the output buffer is allocated to exactly that size.
    ASSERT_TRUE(velmora::codec::DeltaOutputSize(e.data, &size, &err)) << err;
    ASSERT_EQ(size, e.new_size);
    std::vector<std::uint8_t> out(size);
    ASSERT_TRUE(velmora::codec::ApplyDelta(Bytes(old_content), e.data, out, &err)) << err;
    ASSERT_EQ(velmora::crypto::Sha256Of(out), e.new_hash);
    (*tree)[e.path] = std::string(out.begin(), out.end());
  }
}

// The same seed gives the same bytes on every platform, as the standard fixes this generator's
// sequence. Random bytes hardly compress, so a small delta between two such files can only come
// from reusing the old content.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Old and new version of a small program, with every kind of change.
void MakeVersions(const fs::path& dir) {
  // 5000 of the 300000 bytes are replaced in place and 8 are appended, so about 5 kB of the new
  // library is not in the old one.
  const std::string big = RandomBytes(300000, 1);
  std::string big2 = big;
  big2.replace(1000, 5000, RandomBytes(5000, 2));
  big2 += "appended";
  // Between the two trees, app.dll and readme.txt change, same.txt and the empty file do not, and
  // a.cfg becomes b.cfg with the same content. The folder old-only goes away together with its
  // file. The counts in the round-trip test depend on this list.
  WriteTreeMap(dir / "old", {{"bin/", std::nullopt},
                             {"bin/app.dll", big},
                             {"readme.txt", "version 1\n"},
                             {"same.txt", "unchanged\n"},
                             {"old-only/", std::nullopt},
                             {"old-only/notes.txt", "bye"},
                             {"plugins/", std::nullopt},
                             {"plugins/a.cfg", "moved content\n"},
                             {"empty.dat", ""}});
  WriteTreeMap(dir / "new", {{"bin/", std::nullopt},
                             {"bin/app.dll", big2},
                             {"readme.txt", "version 2\n"},
                             {"same.txt", "unchanged\n"},
                             {"plugins/", std::nullopt},
                             {"plugins/b.cfg", "moved content\n"},
                             {"random.bin", RandomBytes(2000, 3)},
                             {"empty.dat", ""},
                             {"new-empty-dir/", std::nullopt}});
}

TEST(Make, PatchTurnsTheOldTreeIntoTheNewOne) {
  const auto dir = pbtest::ScratchDir("make_roundtrip");
  MakeVersions(dir);
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  vp::Patch patch;
  MakeStats stats;
  std::string err;
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  // The old tree is read after the build, so a build that had changed its own input would show up
  // in the comparison as well.
  TreeMap tree = ReadTreeMap(dir / "old");
  ApplyEntries(patch, &tree);
  EXPECT_EQ(tree, ReadTreeMap(dir / "new"));
  EXPECT_EQ(stats.unchanged, 2);  // same.txt, empty.dat
  EXPECT_EQ(stats.renamed, 1);    // plugins/a.cfg -> plugins/b.cfg
  EXPECT_EQ(stats.patched, 2);
  EXPECT_EQ(stats.mkdirs, 1);
  EXPECT_EQ(stats.rmdirs, 1);
  for (const auto& e : patch.entries) {
    EXPECT_NE(e.path, "same.txt") << "an unchanged file is in the patch";
    if (e.path == "bin/app.dll") {
      EXPECT_EQ(e.op, vp::Op::kPatch);
      // The file has about 5 kB of new bytes out of 300 kB. The bound leaves room for overhead but
      // is far below what shipping the file whole would take.
      EXPECT_LT(e.data.size(), 20000u) << "the delta does not use the old content";
    }
  }
}

// An update that changes no file in place would give the engine nothing to recognise the
// installation by: the largest unchanged files go in as checks (an empty file identifies nothing).
TEST(Make, AnUpdateThatOnlyAddsFilesCarriesChecksOfUnchangedOnes) {
  const auto dir = pbtest::ScratchDir("make_checks");
  // The sizes are 5, 5000, 900, 1 and 0 bytes. The three largest are big.dll, mid.dat and a.txt.
  // tiny.ini is left out although it is not empty, which shows that the number of checks is capped
  // at three.
  const TreeMap old_tree = {{"a.txt", "small"},
                            {"big.dll", RandomBytes(5000, 4)},
                            {"mid.dat", RandomBytes(900, 5)},
                            {"tiny.ini", "x"},
                            {"empty.dat", ""}};
  TreeMap new_tree = old_tree;
  new_tree["added.txt"] = "new file";
  WriteTreeMap(dir / "old", old_tree);
  WriteTreeMap(dir / "new", new_tree);
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  vp::Patch patch;
  MakeStats stats;
  std::string err;
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  std::vector<std::string> checks;
  for (const auto& e : patch.entries) {
    if (e.op != vp::Op::kCheck) continue;
    checks.push_back(e.path);
    const std::string& content = *old_tree.at(e.path);
    EXPECT_EQ(e.old_size, content.size());
    EXPECT_EQ(e.old_hash, velmora::crypto::Sha256Of(Bytes(content)));
    // A check only states size and hash; it carries no data, so it costs little in the patch.
    EXPECT_TRUE(e.data.empty());
  }
  // Sorted first, so the test does not depend on the order in which the checks stand in the patch.
  std::sort(checks.begin(), checks.end());
  EXPECT_EQ(checks, (std::vector<std::string>{"a.txt", "big.dll", "mid.dat"}));
  EXPECT_EQ(stats.checks, 3);
  TreeMap tree = old_tree;
  ApplyEntries(patch, &tree);
  EXPECT_EQ(tree, new_tree);

  // With a file patched in place the update is recognised by it: no checks.
  new_tree["a.txt"] = "small, changed";
  WriteTreeMap(dir / "new2", new_tree);
  o.new_root = dir / "new2";
  // The patch object still holds the three checks of the first build, so the loop below also shows
  // that BuildPatch starts afresh and does not add to what it is given.
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  for (const auto& e : patch.entries) EXPECT_NE(e.op, vp::Op::kCheck) << e.path;
}

// Versioned names (libfoo-8.17.dll -> libfoo-8.18.dll) are the same file renamed: it is shipped as
// a delta from its old name, which a delete entry then removes; a file whose name only looks
// alike but whose content is another is shipped whole.
TEST(Make, ARenamedVersionedFileIsPatchedFromItsOldName) {
  const auto dir = pbtest::ScratchDir("make_renamed");
  const std::string lib = RandomBytes(200000, 7);
  // 300 of 200000 bytes differ between the two libraries. other-1.dat and other-2.dat come from
  // different seeds, so they share a name pattern but no content.
  std::string lib2 = lib;
  lib2.replace(5000, 300, RandomBytes(300, 8));
  WriteTreeMap(dir / "old", {{"bin/", std::nullopt},
                             {"bin/libfoo-8.17.dll", lib},
                             {"bin/other-1.dat", RandomBytes(50000, 9)},
                             {"readme.txt", "1"}});
  WriteTreeMap(dir / "new", {{"bin/", std::nullopt},
                             {"bin/libfoo-8.18.dll", lib2},
                             {"bin/other-2.dat", RandomBytes(50000, 10)},
                             {"readme.txt", "2"}});
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  vp::Patch patch;
  MakeStats stats;
  std::string err;
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  // The checks inside the loop run only if an entry with that name turns up. These flags make a
  // missing entry fail the test instead of passing unnoticed.
  bool patched = false, deleted = false;
  for (const auto& e : patch.entries) {
    if (e.path == "bin/libfoo-8.18.dll") {
      EXPECT_EQ(e.op, vp::Op::kPatch);
      EXPECT_EQ(e.source, "bin/libfoo-8.17.dll");
      // A delta from the old name needs little more than the 300 changed bytes; an added file
      // would carry close to 200000.
      EXPECT_LT(e.data.size(), 5000u) << "shipped whole, not from the old name";
      patched = true;
    }
    if (e.path == "bin/libfoo-8.17.dll") deleted = e.op == vp::Op::kDelete;
    if (e.path == "bin/other-2.dat") {
      EXPECT_EQ(e.op, vp::Op::kAdd) << "unrelated content paired by its name";
      EXPECT_TRUE(e.source.empty());
    }
  }
  EXPECT_TRUE(patched);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(stats.patched_from_renamed, 1);
  EXPECT_EQ(stats.patched, 2);  // readme.txt and the renamed library
  EXPECT_EQ(stats.renamed, 0) << "the patched library is counted as patched only";
  TreeMap tree = ReadTreeMap(dir / "old");
  // The old library is deleted and also serves as a source. ApplyEntries reads sources from the
  // untouched copy, so this works in whichever order the two entries come.
  ApplyEntries(patch, &tree);
  EXPECT_EQ(tree, ReadTreeMap(dir / "new"));
  // The source survives the container's round trip.
  std::vector<std::uint8_t> bytes;
  vp::Error perr;
  ASSERT_TRUE(vp::WritePatch(patch, {}, &bytes, &perr)) << perr.message;
  vp::Patch back;
  ASSERT_TRUE(vp::ReadPatch(bytes, "", &back, &perr)) << perr.message;
  // A fatal check, because the loop below indexes both lists with the same number.
  ASSERT_EQ(back.entries.size(), patch.entries.size());
  for (std::size_t i = 0; i < back.entries.size(); ++i)
    EXPECT_EQ(back.entries[i].source, patch.entries[i].source);
}

// Every file is counted once in make's summary; a renamed one is said within the count of what
// the update does with it.
TEST(Make, TheSummaryCountsARenamedFileOnce) {
  const auto dir = pbtest::ScratchDir("make_summary");
  const std::string lib = RandomBytes(200000, 7), cfg = RandomBytes(3000, 11);
  std::string lib2 = lib;
  lib2.replace(5000, 300, RandomBytes(300, 8));
  // In the first case the two libraries are patched from their old names and r.txt in place, which
  // makes 3 patched, 2 of them renamed. b.cfg has the content of a.cfg, so with new.txt it makes 2
  // added, 1 of them renamed. The three old names that vanish are the 3 removed. The second case
  // shows that the remarks about renaming are left out when there is nothing to say.
  struct Case {
    TreeMap old_tree, new_tree;
    std::string line;
  } cases[] = {
      {{{"libfoo-8.17.dll", lib}, {"libbar-1.dll", lib + "b"}, {"a.cfg", cfg}, {"r.txt", "1"}},
       {{"libfoo-8.18.dll", lib2},
        {"libbar-2.dll", lib2 + "b"},
        {"b.cfg", cfg},
        {"r.txt", "2"},
        {"new.txt", "n"}},
       "  files: 2 added (1 of them renamed), 3 removed, 3 patched (2 of them from a renamed "
       "file), 0 replaced, 0 unchanged\n"},
      {{{"a.txt", "1"}, {"same.txt", "s"}},
       {{"a.txt", "2"}, {"same.txt", "s"}},
       "  files: 0 added, 0 removed, 1 patched, 0 replaced, 1 unchanged\n"},
  };
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own pair of folders, since WriteTreeMap would leave the first case's files
    // lying in the second's trees.
    const fs::path old_root = dir / ("old" + std::to_string(n)),
                   new_root = dir / ("new" + std::to_string(n));
    ++n;
    WriteTreeMap(old_root, c.old_tree);
    WriteTreeMap(new_root, c.new_tree);
    int rc = -1;
    // Runs without -q, unlike the other tests that call make, because the summary on standard
    // output is what is being tested.
    const std::string out = pbtest::StdoutOf(RunMake,
                                             {"make", "--old", old_root, "--new", new_root,
                                              "--template", dir / "t.exe", "-o", dir / "out.exe"},
                                             &rc, dir / "make.txt");
    EXPECT_EQ(rc, kExitOk) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

TEST(Make, OutputIsTheSameWhateverTheThreadsAndBudget) {
  const auto dir = pbtest::ScratchDir("make_repro");
  MakeVersions(dir);
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\nFinalText = Updated.\n"));
  std::string first;
  // The single-threaded run comes first and sets the bytes that the others must match. The empty
  // list at the end covers the defaults.
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"-j", "1"}, {"-j", "8"}, {"--jobs", "3", "--memory", "1"}, {}}) {
    std::vector<std::string> args = {"make",        "--old",    dir / "old",   "--new",
                                     dir / "new",   "--config", dir / "c.ini", "--template",
                                     dir / "t.exe", "-q",       "-o",          dir / "out.exe"};
    // The extra options are the only difference between the runs; even the output path stays the
    // same, so it cannot be the cause of a difference.
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    ASSERT_EQ(pbtest::RunCommand(RunMake, args, &err), kExitOk) << err;
    const std::string out = pbtest::ReadAll(dir / "out.exe");
    if (first.empty())
      first = out;
    else
      EXPECT_TRUE(out == first) << "output differs with " << extra.size() << " extra options";
  }
  velmora::PatchDataSpan span;
  std::string err;
  // Equal outputs could still be equally wrong, so the patch data is taken out of the program once
  // and applied to the old tree.
  ASSERT_TRUE(velmora::FindPatchData(AsBytes(first), &span, &err)) << err;
  vp::Patch patch;
  vp::Error perr;
  ASSERT_TRUE(vp::ReadPatch(
      AsBytes(first).subspan(span.data_begin, span.data_end - span.data_begin), "", &patch, &perr))
      << perr.message;
  TreeMap tree = ReadTreeMap(dir / "old");
  ApplyEntries(patch, &tree);
  EXPECT_EQ(tree, ReadTreeMap(dir / "new"));
}

TEST(Make, SourceDateEpochMakesFreshCopiesGiveTheSameBytes) {
  const auto dir = pbtest::ScratchDir("make_epoch");
  MakeVersions(dir);
  fs::copy(dir / "new", dir / "copy", fs::copy_options::recursive);  // the same files, newer times
  // One file is moved back by two days, so the trees are sure to differ in at least one time even
  // where the file system records times coarsely.
  fs::last_write_time(dir / "new" / "readme.txt",
                      fs::last_write_time(dir / "new" / "readme.txt") - std::chrono::hours(48));
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  auto make = [&](const char* tree, const char* out) {
    std::string err;
    EXPECT_EQ(
        pbtest::RunCommand(RunMake,
                           {"make", "--old", dir / "old", "--new", dir / tree, "--config",
                            dir / "c.ini", "--template", dir / "t.exe", "-q", "-o", dir / out},
                           &err),
        kExitOk)
        << err;
    return pbtest::ReadAll(dir / out);
  };
  // The control for what follows: without the variable, the same contents with other file times
  // must give other bytes. If this fails, the equality below proves nothing.
  EXPECT_NE(make("new", "a.exe"), make("copy", "b.exe")) << "file times are not recorded";
  // Both trees' times are later than this, so both record it.
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  const std::string a = make("new", "a.exe"), b = make("copy", "b.exe");
  // A value that is not a number must be an error. Ignoring it would quietly give up the
  // reproducible output that was asked for.
  setenv("SOURCE_DATE_EPOCH", "soon", 1);
  std::string err;
  EXPECT_EQ(
      pbtest::RunCommand(RunMake,
                         {"make", "--old", dir / "old", "--new", dir / "new", "--config",
                          dir / "c.ini", "--template", dir / "t.exe", "-q", "-o", dir / "c.exe"},
                         &err),
      kExitError);
  // Must be reached on every path, or later tests in the same process would inherit the variable.
  // That is why only EXPECT is used after the first setenv: a failed ASSERT would return before
  // this line.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(a == b);
  EXPECT_NE(err.find("SOURCE_DATE_EPOCH"), std::string::npos) << err;
}

TEST(Make, ProtectedPatchOpensOnlyWithItsPassword) {
  const auto dir = pbtest::ScratchDir("make_password");
  MakeVersions(dir);
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  // The file's first line is the password; its line end is not part of it.
  pbtest::WriteAll(dir / "pw", std::string("s\xc3\xa9same open\r\nsecond line\n"));
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunMake,
                               {"make", "--old", dir / "old", "--new", dir / "new", "--config",
                                dir / "c.ini", "--template", dir / "t.exe", "--password-file",
                                dir / "pw", "-q", "-o", dir / "out.exe"},
                               &err),
            kExitOk)
      << err;
  const std::string exe = pbtest::ReadAll(dir / "out.exe");
  // Only the plain ASCII part of the password is searched for, so it would be found whichever
  // encoding the accented letter had.
  EXPECT_EQ(exe.find("same open"), std::string::npos) << "the password is in the output";
  velmora::PatchDataSpan span;
  ASSERT_TRUE(velmora::FindPatchData(AsBytes(exe), &span, &err)) << err;
  const auto data = AsBytes(exe).subspan(span.data_begin, span.data_end - span.data_begin);
  vp::PatchInfo info;
  vp::Error perr;
  // Whether a patch is protected can be learned without the password.
  ASSERT_TRUE(vp::InspectPatch(data, &info, &perr)) << perr.message;
  EXPECT_TRUE(info.is_protected);
  vp::Patch patch;
  EXPECT_FALSE(
      vp::ReadPatch(data, "s\xc3\xa9same open", &patch, &perr));  // UTF-8 is not what users type
  // The wrong password must have a code of its own, not look like damaged data.
  EXPECT_EQ(perr.code, vp::Result::kWrongPassword);
  // The password file holds \xc3\xa9 and make turns it into the single byte \xe9. In these
  // literals the letter after the escape matters: a hex escape takes in all hex digits that
  // follow, and it ends here only because s is not one.
  ASSERT_TRUE(vp::ReadPatch(data, "s\xe9same open", &patch, &perr)) << perr.message;  // ANSI 1252
  TreeMap tree = ReadTreeMap(dir / "old");
  ApplyEntries(patch, &tree);
  EXPECT_EQ(tree, ReadTreeMap(dir / "new"));
}

TEST(Make, ErrorsNameTheFileAndLeaveNoOutput) {
  const auto dir = pbtest::ScratchDir("make_errors");
  MakeVersions(dir);
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  pbtest::WriteAll(dir / "bad.ini", std::string("[config]\nColour = red\n"));
  pbtest::WriteAll(dir / "empty-pw", std::string("\n"));
  WriteTreeMap(dir / "cyrillic", {{"\xd0\x94.txt", "x"}});
  WriteTreeMap(dir / "colon", {{"a:b.txt", "x"}});
  // Both names can exist side by side only on a case-sensitive file system, which this test
  // therefore needs.
  WriteTreeMap(dir / "clash", {{"Setup.ini", "x"}, {"setup.INI", "y"}});
  // The same clash with letters outside ASCII, so comparing names by folding only A to Z would
  // miss it.
  WriteTreeMap(dir / "umlaut", {{"\xc3\x84pfel.txt", "x"}, {"\xc3\xa4pfel.txt", "y"}});
  const std::string out = dir / "out.exe";
  const std::string old_tree = dir / "old", new_tree = dir / "new";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--old", dir / "missing", "--new", new_tree}, "missing: No such file or directory"},
      {{"--old", old_tree, "--new", dir / "cyrillic"},
       "cyrillic/\xd0\x94.txt: file name: character \"\xd0\x94\""},
      {{"--old", old_tree, "--new", dir / "colon"},
       "colon/a:b.txt: the name cannot be used on Windows"},
      {{"--old", old_tree, "--new", dir / "clash"}, "differ only in case"},
      {{"--old", old_tree, "--new", dir / "umlaut"},
       "\"\xc3\x84pfel.txt\" and \"\xc3\xa4pfel.txt\" differ only in case"},
      // The users' code page decides which names can be held: Cyrillic fits 1251, not 1252.
      {{"--old", old_tree, "--new", dir / "cyrillic", "--ansi-codepage", "1252"},
       "give the users' code page with --ansi-codepage"},
      {{"--old", old_tree, "--new", new_tree, "--config", dir / "bad.ini"},
       "bad.ini:2: unknown key 'Colour'"},
      {{"--old", old_tree, "--new", new_tree, "--password-file", dir / "empty-pw"},
       "the password is empty"},
      {{"--old", old_tree, "--new", new_tree, "--password-file", dir / "no-pw"},
       "no-pw: cannot open"},
  };
  for (auto& c : cases) {
    auto args = c.args;
    // Completes a case into a full command line. The default configuration is added only when the
    // case brings none, so bad.ini is not overridden by it.
    args.insert(args.begin(), "make");
    if (std::find(args.begin(), args.end(), "--config") == args.end())
      args.insert(args.end(), {"--config", dir / "c.ini"});
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", out});
    args.insert(args.end(), {"--template", dir / "t.exe", "-q"});
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunMake, args, &err), kExitError) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << "got: " << err;
    // Every case fails and they all share this path, so a file found here was written by a command
    // that reported an error.
    EXPECT_FALSE(fs::exists(out)) << c.message;
    EXPECT_FALSE(fs::exists(dir / "new" / "update.exe")) << c.message;
  }
  // Looks for unfinished output under a temporary name, at the top of the new tree and then in the
  // output's own folder.
  for (const auto& e : fs::directory_iterator(dir / "new"))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

TEST(Make, ACaseOnlyRenameChangesTheFileUnderItsOldName) {
  const auto dir = pbtest::ScratchDir("make_case");
  WriteTreeMap(dir / "old", {{"Readme.TXT", "one"}, {"Same.txt", "same"}});
  // Both names change in case only, but just the first file changes in content. The second must
  // therefore cause no entry at all and count as unchanged.
  WriteTreeMap(dir / "new", {{"README.txt", "two"}, {"same.txt", "same"}});
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  vp::Patch patch;
  MakeStats stats;
  std::string err;
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  // Removing one spelling and adding the other would, on Windows, remove the file.
  ASSERT_EQ(patch.entries.size(), 1u);
  // The entry uses the old spelling, since that is the name under which the file is found in the
  // installation.
  EXPECT_EQ(patch.entries[0].path, "Readme.TXT");
  TreeMap tree = ReadTreeMap(dir / "old");
  ApplyEntries(patch, &tree);
  // Compared with a written-out map and not with the new tree, because the update keeps the old
  // spelling of both names.
  EXPECT_EQ(tree, (TreeMap{{"Readme.TXT", "two"}, {"Same.txt", "same"}}));
  EXPECT_EQ(stats.unchanged, 1);
}

// Names are stored in the users' ANSI code page: what it holds goes in, in its bytes; what it
// cannot hold is refused by name.
TEST(Make, NamesAreStoredInTheUsersCodePage) {
  // The same name can pass in one code page and fail in another. \xc5\xb8 becomes \x9f, a place
  // where 1252 differs from Latin-1, so a conversion that merely copied the code point would fail
  // here.
  struct Case {
    std::string name;
    int codepage;
    std::string stored;  // empty: refused
  } cases[] = {
      {"\xd0\x94.txt", 1251, "\xc4.txt"},                                    // Д
      {"\xd0\x94.txt", 1252, ""},         {"caf\xc3\xa9", 1252, "caf\xe9"},  // é
      {"caf\xc3\xa9", 1251, ""},          {"\xc5\xb8", 1252, "\x9f"},        // Ÿ
  };
  for (const auto& c : cases) {
    const auto dir = pbtest::ScratchDir("make_codepage");
    WriteTreeMap(dir / "old", {{"keep", "k"}});
    WriteTreeMap(dir / "new", {{"keep", "k"}, {c.name, "x"}});
    MakeOptions o;
    o.old_root = dir / "old";
    o.new_root = dir / "new";
    o.ansi_codepage = c.codepage;
    vp::Patch patch;
    MakeStats stats;
    std::string err;
    // One check covers both outcomes: an empty stored name means that the build has to fail.
    EXPECT_EQ(BuildPatch(o, &patch, &stats, &err), !c.stored.empty()) << c.codepage << ": " << err;
    if (c.stored.empty()) {
      // The error quotes the path in UTF-8, as the vendor sees it on disk, and not in the code
      // page that cannot hold it.
      EXPECT_NE(err.find((dir / "new").string() + "/" + c.name + ": file name: character"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("has no byte in ANSI code page " + std::to_string(c.codepage)),
                std::string::npos)
          << err;
      continue;
    }
    // The added file, and the unchanged one kept as a check of the installation.
    ASSERT_EQ(patch.entries.size(), 2u);
    // Looked up by its operation, so the order of the two entries does not matter.
    const auto added = std::find_if(patch.entries.begin(), patch.entries.end(),
                                    [](const vp::Entry& e) { return e.op == vp::Op::kAdd; });
    ASSERT_NE(added, patch.entries.end());
    EXPECT_EQ(added->path, c.stored);
  }
}

TEST(Make, AFileThatBecomesADirectoryIsRefusedByName) {
  const auto dir = pbtest::ScratchDir("make_kind");
  for (bool to_dir : {true, false}) {
    // The folder is shared by both rounds. A file "shape" left from the first would stand in the
    // way of the directory "shape" in the second.
    fs::remove_all(dir / "old");
    fs::remove_all(dir / "new");
    const TreeMap file = {{"keep", "k"}, {"shape", "a file"}};
    const TreeMap directory = {{"keep", "k"}, {"shape/", std::nullopt}, {"shape/in", "x"}};
    WriteTreeMap(dir / "old", to_dir ? file : directory);
    WriteTreeMap(dir / "new", to_dir ? directory : file);
    MakeOptions o;
    o.old_root = dir / "old";
    o.new_root = dir / "new";
    vp::Patch patch;
    MakeStats stats;
    std::string err;
    EXPECT_FALSE(BuildPatch(o, &patch, &stats, &err));
    // The message speaks from the new tree's side: when a file becomes a directory, it reads
    // "shape: is a directory here but a file".
    EXPECT_NE(err.find("shape: is a " + std::string(to_dir ? "directory" : "file") +
                       " here but a " + (to_dir ? "file" : "directory")),
              std::string::npos)
        << err;
  }
}

TEST(Make, AFileThatVanishesDuringTheBuildIsNamed) {
  const auto dir = pbtest::ScratchDir("make_vanish");
  MakeVersions(dir);
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  // This hook runs once the trees have been listed, so the file is known to the build but gone
  // when its content is needed. Without the hook the test would have to hit that moment by chance.
  o.after_walk = [&] { fs::remove(dir / "new" / "readme.txt"); };
  vp::Patch patch;
  MakeStats stats;
  std::string err;
  EXPECT_FALSE(BuildPatch(o, &patch, &stats, &err));
  // The whole text is compared, so no second error may be added to it and the path must be the one
  // in the new tree.
  EXPECT_EQ(err, (dir / "new").string() + "/readme.txt: vanished during the build");
}

TEST(Make, AnOutputThatCannotBeWrittenIsNamed) {
  const auto dir = pbtest::ScratchDir("make_output");
  MakeVersions(dir);
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  // Two ways to fail: the output's folder does not exist, or the output path is itself an existing
  // directory, here the old tree that the same command reads.
  for (const std::string& out :
       {(dir / "no-such-dir" / "out.exe").string(), (dir / "old").string()}) {
    std::string err;
    EXPECT_EQ(pbtest::RunCommand(RunMake,
                                 {"make", "--old", dir / "old", "--new", dir / "new", "--config",
                                  dir / "c.ini", "--template", dir / "t.exe", "-q", "-o", out},
                                 &err),
              kExitError);
    EXPECT_NE(err.find(out + ": "), std::string::npos) << err;
  }
  // A last step that simply replaced whatever stood at the output path would have destroyed the
  // input tree.
  EXPECT_TRUE(fs::is_directory(dir / "old"));
}

}  // namespace
}  // namespace patchbuild
