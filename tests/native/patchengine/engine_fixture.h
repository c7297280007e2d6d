// Shared pieces of the apply core's tests: describing old and new trees, making a patch between
// them with the real codec, putting it behind a stand-in executable in a MemoryFs, and a messenger
// that records every message and answers from a script.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory_fs.h"
#include "patchengine/core/engine.h"
#include "patchengine/core/patch_format.h"

namespace enginetest {

// Relative path -> content; a path ending in '/' is a directory.
using Files = std::map<std::string, std::string>;

velmora::patch::Patch MakePatch(const Files& old_tree, const Files& new_tree,
                                std::int64_t mtime = 0);
std::vector<std::uint8_t> Serialise(const velmora::patch::Patch& p,
                                    const std::string& password = "");

// Puts "/pkg/patch.exe" (a stand-in executable, the patch data, the trailer) and the tree under
// `root` into `fs`.
void PutPatchExe(testfs::MemoryFs& fs, const std::vector<std::uint8_t>& data);
void PutTree(testfs::MemoryFs& fs, const std::string& root, const Files& tree);
// The tree under `root` as a Files (files and directories), for comparisons.
Files ReadTree(const testfs::MemoryFs& fs, const std::string& root);

// The same trees on a real disk: written below `dir` (a failed write fails the test), and read back
// without following links (a link shows as "-> target").
void PutDiskTree(const std::filesystem::path& dir, const Files& tree);
Files ReadDiskTree(const std::filesystem::path& dir);

// `n` bytes that do not compress, the same for the same seed and stream (file content for tests).
std::string PseudoRandomBytes(char seed, std::size_t n, std::uint32_t stream = 1);

struct Recorder : velmora::engine::Messenger {
  struct Seen {
    std::int32_t id;
    std::string text, text2;
    std::int32_t number;
  };
  std::vector<Seen> seen;
  // Answer for a message; nullopt makes the engine stop. The default answers like the updater.
  std::function<std::optional<std::string>(const velmora::engine::Message&, std::size_t index)>
      script;
  std::string password;

  bool Send(const velmora::engine::Message& m, std::string* answer) override;
  std::vector<std::int32_t> Ids(bool without_idle = true) const;
  std::size_t Count(std::int32_t id) const;
  std::string TextsOf(std::int32_t id) const;  // joined with '|'
};

// The engine's command line for the patch in "/pkg/patch.exe" and the directory `dir`.
std::string Line(const std::string& dir, const std::string& switches = "");

velmora::patch::Result Apply(testfs::MemoryFs& fs, Recorder& rec, const std::string& line,
                             const velmora::engine::SearchPlaces& places = {});

}  // namespace enginetest
