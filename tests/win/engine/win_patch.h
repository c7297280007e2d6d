// Helpers of the engine library's Windows-side tests: trees of real files, patches made with the
// container writer (content carried whole by the codec's stored form, so no encoder is needed on
// this side), and a patch executable to apply them from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace enginewin {

// Relative path ('/'-separated) -> content; a path ending in '/' is a directory.
using Files = std::map<std::string, std::string>;

bool WriteTree(const std::string& dir, const Files& tree);
// Everything below `dir` (files and directories), for comparisons.
Files ReadTree(const std::string& dir);

// A patch from `old_tree` to `new_tree`, sealed with `password` when it is not empty, written as
// "<exe>": a stand-in executable, the patch data and the trailer.
// The patch data alone (what a build tool appends behind the updater).
std::string PatchData(const Files& old_tree, const Files& new_tree,
                      const std::string& password = "");
bool WritePatchExe(const std::string& exe, const Files& old_tree, const Files& new_tree,
                   const std::string& password = "");

// A patch that adds `path` as a stored stream whose header claims `claimed` bytes but which holds
// only `held`, and an executable around any patch data.
std::string PatchDataClaiming(const std::string& path, std::uint64_t claimed,
                              const std::string& held);
bool WriteDataExe(const std::string& exe, const std::string& data);

std::string TessanPath();  // the engine library beside the test program

}  // namespace enginewin
