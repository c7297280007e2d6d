// File names outside ASCII in a native apply: the patch holds them in the users' ANSI code page,
// the trees on this machine in UTF-8. make, verify, apply and undo must find the same files as the
// updater does on Windows, leave alone what the code page cannot name, and say the names in UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "patchbuild/ansi_names_fs.h"
#include "patchbuild/cli.h"
#include "patchengine/core/posix_fs.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(CodepageNames, ConvertsStrictlyBothWays) {
  const CodepageNames names(1252);
  ASSERT_TRUE(names.ok());
  std::string out;
  EXPECT_TRUE(names.ToUtf8("caf\xE9/\xC4pfel", &out));
  EXPECT_EQ(out, "caf\xC3\xA9/\xC3\x84pfel");
  EXPECT_TRUE(
      names.FromUtf8("\xC3\xBC"
                     "ber \xE2\x82\xAC",
                     &out));
  EXPECT_EQ(out,
            "\xFC"
            "ber \x80");
  EXPECT_FALSE(names.FromUtf8("\xE6\x97\xA5.txt", &out)) << "a character 1252 has no byte for";
  EXPECT_FALSE(names.FromUtf8("caf\xE9", &out)) << "bytes that are not UTF-8";
  EXPECT_FALSE(names.ToUtf8("x\x81", &out)) << "a byte 1252 leaves undefined";
  EXPECT_FALSE(CodepageNames(99999).ok());
}

TEST(CodepageNames, EngineTextsMixingTheCodePageAndUtf8BecomeUtf8) {
  const CodepageNames names(1252);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"The file caf\xE9.txt is missing.", "The file caf\xC3\xA9.txt is missing."},
      // The folder comes from the command line (UTF-8), the name from the patch (1252).
      {"/tmp/Prod\xC3\xBCkt/ holds \xC4pfel\\\xFC"
       "ber.txt",
       "/tmp/Prod\xC3\xBCkt/ holds \xC3\x84pfel\\\xC3\xBC"
       "ber.txt"},
      {"/tmp/\xE6\x97\xA5/caf\xE9", "/tmp/\xE6\x97\xA5/caf\xC3\xA9"},
      {"undefined \x81 byte", std::string("undefined ") + kReplacement + " byte"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names.TextToUtf8(c.text), c.want) << c.text;
}

TEST(AnsiNamesFileSystem, JoinConvertsTheRelativePartAndListLeavesOutWhatTheCodePageCannotName) {
  const fs::path dir = pbtest::ScratchDir("names_fs") / "Prod\xC3\xBCkt";
  for (const char* name : {"caf\xC3\xA9.txt", "\xE6\x97\xA5.txt", "cafe\xCC\x81.txt", "plain.txt"})
    pbtest::WriteAll(dir / name, std::string("x"));
  const CodepageNames names(1252);
  velmora::fs::PosixFileSystem disk;
  AnsiNamesFileSystem f(disk, names);
  velmora::fs::Error err;
  ASSERT_TRUE(f.SetRoot(dir.string(), &err)) << err.message;
  // The folder is UTF-8 already and stays as it is; only the name from the patch is converted.
  const std::string joined = f.Join(dir.string(), "caf\xE9.txt");
  EXPECT_EQ(joined, (dir / "caf\xC3\xA9.txt").string());
  EXPECT_EQ(f.KindOf(joined), velmora::fs::Kind::kFile);
  EXPECT_EQ(f.Join(f.Join(dir.string(), "\xC4pfel"),
                   "\xFC"
                   "ber.txt"),
            (dir / "\xC3\x84pfel/\xC3\xBC"
                   "ber.txt")
                .string());

  std::vector<std::string> listed;
  ASSERT_TRUE(f.List(dir.string(), &listed, &err)) << err.message;
  std::sort(listed.begin(), listed.end());
  // The decomposed e + accent has no 1252 form either: it would not be the same name back.
  EXPECT_EQ(listed, (std::vector<std::string>{"caf\xE9.txt", "plain.txt"}));
  for (const auto& n : listed)
    EXPECT_EQ(f.KindOf(f.Join(dir.string(), n)), velmora::fs::Kind::kFile);
}

std::map<std::string, std::string> Snapshot(const fs::path& root, bool with_undo_store = false) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (!with_undo_store && rel.starts_with(".velmora-undo")) continue;
    m[rel] = e.is_directory() ? "<dir>" : pbtest::ReadAll(e.path());
  }
  return m;
}

nlohmann::json VerifyJson(const std::vector<std::string>& args, int* rc, const fs::path& file) {
  const std::string out = pbtest::StdoutOf(RunVerify, args, rc, file);
  const std::size_t end = out.find("\n}\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no JSON in: " << out;
    return {};
  }
  EXPECT_EQ(out.find(kReplacement), std::string::npos) << out;
  return nlohmann::json::parse(out.substr(0, end + 2));
}

// A patched file, a new folder with a new file and a removed one, all named outside ASCII, in a
// target folder that is named outside ASCII itself; the target also holds names that 1252 cannot
// hold, which the update knows nothing of and must leave alone.
TEST(NonAsciiNames, MakeVerifyApplyAndUndoRoundTrip) {
  const fs::path dir = pbtest::ScratchDir("names_round_trip");
  const std::string cafe = "caf\xC3\xA9.txt", oel = "\xC3\x96l", apfel = "\xC3\x84pfel";
  const std::string ueber = apfel +
                            "/\xC3\xBC"
                            "ber.txt",
                    foreign = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  pbtest::WriteAll(dir / "old" / cafe, std::string("old content of the file\n"));
  pbtest::WriteAll(dir / "old" / oel / "alt.txt", std::string("x"));
  pbtest::WriteAll(dir / "old/a.txt", std::string("1"));
  pbtest::WriteAll(dir / "new" / cafe, std::string("new content of the file, longer\n"));
  pbtest::WriteAll(dir / "new" / ueber, std::string("u"));
  pbtest::WriteAll(dir / "new/a.txt", std::string("2"));
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  const std::string exe = dir / "patch.exe";
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunMake,
                               {"make", "--old", dir / "old", "--new", dir / "new", "--template",
                                dir / "t.exe", "-q", "-o", exe},
                               &err),
            kExitOk)
      << err;

  const fs::path target = dir / "Ziel\xC3\xB6rdner";
  fs::copy(dir / "old", target, fs::copy_options::recursive);
  pbtest::WriteAll(target / foreign, std::string("mine"));
  pbtest::WriteAll(target / oel / foreign, std::string("mine too"));
  const auto before = Snapshot(target);
  auto after = Snapshot(dir / "new");
  after[foreign] = "mine";
  after[oel] = "<dir>";  // kept: it holds a file of the user's
  after[oel + "/" + foreign] = "mine too";

  int rc = -1;
  auto j = VerifyJson({"verify", exe, "--old", target, "--json"}, &rc, dir / "v.json");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_EQ(j["applies"], true);
  EXPECT_EQ(j["already_new"], false);
  ASSERT_EQ(j["warnings"].size(), 1u) << j.dump();
  EXPECT_NE(j["warnings"][0].get<std::string>().find(oel + " was left in place"), std::string::npos)
      << j.dump();
  EXPECT_EQ(Snapshot(target, true), before) << "verify changed the tree";

  ASSERT_EQ(pbtest::RunCommand(RunApply, {"apply", exe, target, "-q"}, &err), kExitOk) << err;
  EXPECT_EQ(err.find(kReplacement), std::string::npos) << err;
  EXPECT_NE(err.find("The directory " + oel), std::string::npos) << err;
  EXPECT_EQ(Snapshot(target), after);

  // Nothing is left to do but the folder that stays.
  j = VerifyJson({"verify", exe, "--old", target, "--json"}, &rc, dir / "v.json");
  EXPECT_EQ(rc, kExitOk);
  EXPECT_EQ(j["applies"], true);
  EXPECT_EQ(j["warnings"].size(), 1u) << j.dump();

  ASSERT_EQ(pbtest::RunCommand(RunUndo, {"undo", exe, target, "-q"}, &err), kExitOk) << err;
  EXPECT_EQ(Snapshot(target), before);
}

TEST(NonAsciiNames, MessagesNameTheFilesInUtf8) {
  const fs::path dir = pbtest::ScratchDir("names_messages");
  const std::string cafe = "caf\xC3\xA9.txt";
  pbtest::WriteAll(dir / "old" / cafe, std::string("old"));
  pbtest::WriteAll(dir / "new" / cafe, std::string("new"));
  pbtest::WriteAll(dir / "old/a.txt", std::string("1"));
  pbtest::WriteAll(dir / "new/a.txt", std::string("2"));
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  const std::string exe = dir / "patch.exe";
  std::string err;
  ASSERT_EQ(pbtest::RunCommand(RunMake,
                               {"make", "--old", dir / "old", "--new", dir / "new", "--template",
                                dir / "t.exe", "-q", "-o", exe},
                               &err),
            kExitOk)
      << err;
  const fs::path edited = dir / "edited", missing = dir / "missing";
  pbtest::WriteAll(edited / cafe, std::string("mine"));
  pbtest::WriteAll(edited / "a.txt", std::string("1"));
  pbtest::WriteAll(missing / "a.txt", std::string("1"));
  struct Case {
    fs::path tree;
    std::vector<std::string> extra;
    int code;
    const char* list;  // "errors" or "warnings"
  } cases[] = {
      {edited, {}, kExitNotApplicable, "errors"},
      {missing, {"--switches", "/i"}, kExitOk, "warnings"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", exe, "--old", c.tree, "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    int rc = -1;
    const auto j = VerifyJson(args, &rc, dir / "v.json");
    EXPECT_EQ(rc, c.code) << j.dump();
    const auto& texts = j[c.list];
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& t) {
      return t.template get<std::string>().find(cafe) != std::string::npos;
    })) << j.dump();
  }
  EXPECT_EQ(pbtest::RunCommand(RunApply, {"apply", exe, edited, "-q"}, &err), kExitError);
  EXPECT_NE(err.find(cafe), std::string::npos) << err;
  EXPECT_EQ(err.find(kReplacement), std::string::npos) << err;
}

}  // namespace
}  // namespace patchbuild
