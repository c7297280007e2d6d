// The two directory trees a patch is made from: walking one into a sorted listing, and comparing
// two listings into the operations that turn the old tree into the new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace patchbuild {

struct TreeNode {
  std::string path;  // relative, '/'-separated, as the file system spells it
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds
};

// Every file and directory below `root` (not the root itself), sorted by path bytewise, parents
// before their contents. Fails, naming the path, on an unreadable directory, a symbolic link or
// any other kind of file that a Windows tree cannot hold.
bool WalkTree(const std::string& root, std::vector<TreeNode>* nodes, std::string* err);

enum class Change {
  kAdded,     // file only in the new tree
  kRemoved,   // file only in the old tree
  kModified,  // file in both with another size, or maybe other content (sizes equal)
  kMkdir,     // directory only in the new tree
  kRmdir,     // directory only in the old tree
};

struct TreeChange {
  Change change;
  std::string path;  // in the old tree where it is there, else in the new one
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::int64_t new_mtime = 0;
  std::string new_path;  // in the new tree, when it differs from `path` (only in case)
};

// The changes in the order in which they can be carried out: files removed, directories removed
// (deepest first), directories made (parents first), then files added and modified in path order.
// Files present in both trees go in as kModified; whether their content differs is for the caller,
// who reads them anyway. A path that is a file in one tree and a directory in the other becomes a
// removal and an addition.
std::vector<TreeChange> DiffTrees(const std::vector<TreeNode>& old_tree,
                                  const std::vector<TreeNode>& new_tree);

// Two paths of a tree that Windows would take for the same one (they differ only in case, as
// Windows folds it: see name_fold.h). Fails, naming both, when the listing has such a pair.
bool CheckCaseClashes(const std::vector<TreeNode>& tree, const std::string& root, std::string* err);

}  // namespace patchbuild
