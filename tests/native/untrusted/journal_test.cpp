// The journal lies in the target directory, where anybody may have written it. A planted or
// damaged one must stop the run (result 18, journal left for support) without sending anything
// outside the directory and without buffers that grow with the file's size rather than its items.
#include "patchengine/core/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "patchengine/core/console_messenger.h"
#include "patchengine/core/engine.h"
#include "patchengine/core/posix_fs.h"
#include "tests/native/patchengine/engine_fixture.h"
#include "tests/native/untrusted/small_address_space.h"

namespace {

namespace stdfs = std::filesystem;
namespace ve = velmora::engine;
using velmora::patch::Result;

const std::string kDigest(64, 'a');

std::string Journal(const std::string& digest, const std::string& phase, const std::string& options,
                    const std::string& items) {
  return "velmora-journal 1\ndigest " + digest + "\nphase " + phase + "\noptions " + options +
         "\n" + items + "end\n";
}

TEST(JournalText, WhatIsWrittenIsReadBackAndNothingElse) {
  const std::string good = Journal(kDigest, "commit", "0 1", "d sub\na sub/x\nr y\nm old\n");
  ve::Journal j;
  std::string what;
  ASSERT_TRUE(ve::ParseJournal(good, &j, &what)) << what;
  EXPECT_EQ(ve::FormatJournal(j), good);
  std::string other_version = good;
  other_version[16] = '3';  // a version this engine does not know
  const std::pair<std::string, std::string> bad[] = {
      {"", "cut short"},
      {good.substr(0, good.size() - 1), "cut short"},
      {good.substr(0, good.size() - 4), "not complete"},
      {other_version, "not complete"},
      {Journal(std::string(64, 'A'), "done", "0 0", ""), "digest"},
      {Journal(std::string(63, 'a') + "g", "done", "0 0", ""), "digest"},
      {Journal("../../outside/xx" + std::string(48, '0'), "done", "0 1", ""), "digest"},
      {Journal(std::string(63, 'a'), "done", "0 0", ""), "digest"},
      {Journal(kDigest, "finished", "0 0", ""), "phase"},
      {Journal(kDigest, "done", "0 2", ""), "options"},
      {Journal(kDigest, "done", "0 0 0", ""), "options"},
      {Journal(kDigest, "done", "0 0", "\n"), "bad line"},
      {Journal(kDigest, "done", "0 0", "q x\n"), "bad line"},
      {Journal(kDigest, "done", "0 0", "r ../x\n"), "unsafe"},
      {Journal(kDigest, "done", "0 0", "r nul .txt\n"), "unsafe"},
  };
  for (const auto& [text, why] : bad) {
    EXPECT_FALSE(ve::ParseJournal(text, &j, &what)) << text;
    EXPECT_NE(what.find(why), std::string::npos) << text << ": " << what;
    EXPECT_TRUE(j.items.empty()) << text;
  }
}

struct PlantedJournal : ::testing::Test {
  stdfs::path root;
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-planted-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    stdfs::create_directories(root / "app");
  }
  void TearDown() override { stdfs::remove_all(root); }
  void Write(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Runs the engine on root/app with a harmless patch, as the updater would.
  Result Run() {
    const auto data =
        enginetest::Serialise(enginetest::MakePatch({{"a.txt", "one"}}, {{"a.txt", "two"}}));
    Write(root / "p.vbup", std::string(data.begin(), data.end()));
    velmora::fs::PosixFileSystem fs;
    std::FILE* log = std::tmpfile();
    ve::ConsoleMessenger m(log, "", false);
    std::string line = "\"";
    line += (root / "p.vbup").string();
    line += "\" \"";
    line += (root / "app").string();
    line += "\"";
    const Result r = ve::RunEngine(line, m, fs, {});
    std::fclose(log);
    return r;
  }
};

// The digest names the folder the originals are kept in; one that climbs would carry them and a
// copy of the journal out of the installation.
TEST_F(PlantedJournal, ADigestThatIsAPathSendsNothingOutside) {
  Write(root / "app/a.txt", "one");
  Write(root / "app/a.txt.vold", "kept");
  const std::string planted =
      Journal("../../outside/xx" + std::string(48, '0'), "done", "0 1", "r a.txt\n");
  Write(root / "app/.velmora-journal", planted);
  EXPECT_EQ(Run(), Result::kRollbackFailed);
  EXPECT_FALSE(stdfs::exists(root / "outside"));
  EXPECT_TRUE(stdfs::exists(root / "app/a.txt.vold"));
  std::ifstream in(root / "app/.velmora-journal", std::ios::binary);
  std::stringstream left;
  left << in.rdbuf();
  EXPECT_EQ(left.str(), planted) << "the journal is left for support to look at";
}

// A journal of any size on the disk is refused by its size, not read into a buffer of that size.
TEST_F(PlantedJournal, AHugeFileIsRefusedWithoutReadingIt) {
  Write(root / "app/a.txt", "one");
  Write(root / "app/.velmora-journal", "");
  stdfs::resize_file(root / "app/.velmora-journal", std::uintmax_t(1) << 30);  // sparse, 1 GiB
  EXPECT_EQ(untrusted::RunWithHeadroom(256u << 20, [&] { return int(Run()); }),
            int(Result::kRollbackFailed));
}

// Within the size limit, memory follows the items, not the line breaks: a file that is one long
// run of empty lines holds no items and must not become a list of millions of lines.
TEST_F(PlantedJournal, ManyEmptyLinesDoNotBecomeAList) {
  Write(root / "app/a.txt", "one");
  Write(root / "app/.velmora-journal", "velmora-journal 1\ndigest " + kDigest +
                                           "\nphase stage\noptions 0 0\n" +
                                           std::string(60u << 20, '\n') + "end\n");
  EXPECT_EQ(untrusted::RunWithHeadroom(256u << 20, [&] { return int(Run()); }),
            int(Result::kRollbackFailed));
  EXPECT_EQ(stdfs::file_size(root / "app/a.txt"), 3u);
}

}  // namespace
