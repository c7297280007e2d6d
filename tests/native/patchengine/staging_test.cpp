// What staging checks before anything installed changes: the new content is hashed as the disk
// gives it back, and a mismatch is told apart as a patch whose content is not what its hash says
// (result 15) or a disk that does not keep what it was given (result 16). Either way nothing is
// changed and nothing of the run is left.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

const Files kOld = {{"a.txt", "alpha one"}, {"lib/", ""}, {"lib/b.dll", std::string(9000, 'b')}};
const Files kNew = {{"a.txt", "alpha two"},
                    {"lib/", ""},
                    {"lib/b.dll", std::string(9000, 'b') + "tail"},
                    {"c.txt", "added"}};

TEST(Staging, AMismatchIsToldApartAsThePatchsOrTheDisksFault) {
  struct Case {
    const char* what;
    std::string wrong_hash_of;  // the entry whose new hash the patch gets wrong
    std::string corrupt_write;  // the staged file the disk does not keep
    Result expect;
    const char* says;
  };
  const Case cases[] = {
      {"the patch's hash of a patched file is wrong", "lib/b.dll", "", Result::kNewFileMismatch,
       "The new lib\\b.dll does not match the patch's checksum."},
      {"the patch's hash of an added file is wrong", "c.txt", "", Result::kNewFileMismatch,
       "The new c.txt does not match the patch's checksum."},
      {"the disk changes a patched file", "", "/app/.velmora-work/new/lib/b.dll",
       Result::kWriteFailed, "The new lib\\b.dll was not stored correctly on the disk."},
      {"the disk changes an added file", "", "/app/.velmora-work/new/c.txt", Result::kWriteFailed,
       "The new c.txt was not stored correctly on the disk."},
  };
  for (const Case& c : cases) {
    velmora::patch::Patch p = MakePatch(kOld, kNew);
    for (auto& e : p.entries)
      if (e.path == c.wrong_hash_of) e.new_hash[5] ^= 1;
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(p));
    PutTree(f, "/app", kOld);
    if (!c.corrupt_write.empty()) f.corrupt_writes.insert(c.corrupt_write);
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), c.expect) << c.what;
    EXPECT_EQ(r.TextsOf(kMsgError), c.says) << c.what;
    EXPECT_EQ(ReadTree(f, "/app"), kOld) << c.what;
  }
}

}  // namespace
}  // namespace enginetest
