/*
 * Reads a directory tree into a sorted listing and compares two listings into an ordered list of
 * operations. DiffTrees first matches paths exactly, then pairs what is left over by case-folded
 * name, then respells paths under directories that keep their old spelling, and sorts last, since
 * the earlier steps change the paths. Its folded maps hold one path per folded name, so it relies
 * on listings that pass CheckCaseClashes.
 */
#include "patchbuild/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "patchbuild/name_fold.h"

namespace patchbuild {
namespace {

// Sorting by path with '/' below every other byte keeps a directory's contents right behind it.
bool PathLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // '/' ranks 0 and every other byte its unsigned value plus 1, so bytes from 0x80 up come after
    // ASCII. Plain byte order would give "a", "a-b", "a/b", as '-' is below '/'; here "a/b" comes
    // before "a-b".
    const auto ca = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]) + 1;
    const auto cb = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]) + 1;
    return ca < cb;
  }
  // One path is a prefix of the other; the shorter goes first, which puts a directory before its
  // contents.
  return a.size() < b.size();
}

bool Walk(const std::string& root, const std::string& rel, std::vector<TreeNode>* nodes,
          std::string* err) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *err = dir + ": cannot read directory: " + std::strerror(errno);
    return false;
  }
  // The names are collected and the directory closed before descending, so only one directory is
  // open at a time however deep the tree is.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero beforehand.
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  // Saved at once, because closedir may change errno.
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) {
    *err = dir + ": cannot read directory: " + std::strerror(read_errno);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    const std::string child = root + "/" + child_rel;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is reported below instead of being walked
    // into. WalkTree uses stat for the root, which may therefore be a link itself.
    if (lstat(child.c_str(), &st) != 0) {
      *err = child + ": " + std::strerror(errno);
      return false;
    }
    TreeNode n;
    n.path = child_rel;
    n.mtime = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
      n.is_dir = true;
      nodes->push_back(n);
      if (!Walk(root, child_rel, nodes, err)) return false;
    } else if (S_ISREG(st.st_mode)) {
      n.size = static_cast<std::uint64_t>(st.st_size);
      nodes->push_back(n);
    } else {
      *err = child + ": " +
             (S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a regular file or directory") +
             "; a patch holds only files and directories";
      return false;
    }
  }
  return true;
}

int Depth(const std::string& p) {
  return static_cast<int>(std::count(p.begin(), p.end(), '/'));
}

}  // namespace

bool WalkTree(const std::string& root, std::vector<TreeNode>* nodes, std::string* err) {
  struct stat st {};
  if (stat(root.c_str(), &st) != 0) {
    *err = root + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = root + ": is not a directory";
    return false;
  }
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // Filled apart from *nodes, so a walk that fails halfway leaves the caller's listing as it was.
  std::vector<TreeNode> result;
  if (!Walk(r, "", &result, err)) return false;
  std::stable_sort(result.begin(), result.end(),
                   [](const TreeNode& a, const TreeNode& b) { return PathLess(a.path, b.path); });
  *nodes = std::move(result);
  return true;
}

std::vector<TreeChange> DiffTrees(const std::vector<TreeNode>& old_tree,
                                  const std::vector<TreeNode>& new_tree) {
  std::unordered_map<std::string, const TreeNode*> old_by_path, new_by_path;
  for (const auto& n : old_tree) old_by_path[n.path] = &n;
  for (const auto& n : new_tree) new_by_path[n.path] = &n;

  std::vector<TreeChange> removed_files, rmdirs, mkdirs, files;
  for (const auto& o : old_tree) {
    auto it = new_by_path.find(o.path);
    // A path that is a file on one side and a directory on the other counts as missing in both
    // loops, so it yields an entry from each.
    const bool same_kind = it != new_by_path.end() && it->second->is_dir == o.is_dir;
    if (same_kind) continue;
    if (o.is_dir)
      rmdirs.push_back({Change::kRmdir, o.path, 0, 0, 0, {}});
    else
      removed_files.push_back({Change::kRemoved, o.path, o.size, 0, 0, {}});
  }
  for (const auto& n : new_tree) {
    auto it = old_by_path.find(n.path);
    const bool same_kind = it != old_by_path.end() && it->second->is_dir == n.is_dir;
    if (n.is_dir) {
      if (!same_kind) mkdirs.push_back({Change::kMkdir, n.path, 0, 0, 0, {}});
    } else if (same_kind) {
      files.push_back({Change::kModified, n.path, it->second->size, n.size, n.mtime, {}});
    } else {
      files.push_back({Change::kAdded, n.path, 0, n.size, n.mtime, {}});
    }
  }
  // A removal and an addition of the same kind under names that differ only in case are one file
  // (or directory) on Windows: the directory simply stays, the file is changed under its old name.
  std::map<std::u32string, std::size_t> added_file, made_dir;
  // Files are paired only with files and directories only with directories; a file that became a
  // directory stays a removal and an addition.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].change == Change::kAdded) added_file[FoldCase(files[i].path)] = i;
  for (std::size_t i = 0; i < mkdirs.size(); ++i) made_dir[FoldCase(mkdirs[i].path)] = i;
  // Marked instead of erased, so that the indices held in made_dir stay valid.
  std::vector<bool> drop_dir(mkdirs.size());
  std::vector<TreeChange> kept_removed, kept_rmdirs;
  for (auto& r : removed_files) {
    auto it = added_file.find(FoldCase(r.path));
    if (it == added_file.end()) {
      kept_removed.push_back(r);
      continue;
    }
    // The added entry is turned into a change in place. Removed "Readme.txt" (10 bytes) and added
    // "README.TXT" (12 bytes) become one kModified with the path "Readme.txt", the new_path
    // "README.TXT" and the sizes 10 and 12.
    TreeChange& a = files[it->second];
    a.change = Change::kModified;
    a.new_path = a.path;
    a.path = r.path;
    a.old_size = r.old_size;
  }
  for (auto& r : rmdirs) {
    auto it = made_dir.find(FoldCase(r.path));
    if (it == made_dir.end())
      kept_rmdirs.push_back(r);
    else
      drop_dir[it->second] = true;
  }
  removed_files = std::move(kept_removed);
  rmdirs = std::move(kept_rmdirs);
  std::vector<TreeChange> kept_mkdirs;
  for (std::size_t i = 0; i < mkdirs.size(); ++i)
    if (!drop_dir[i]) kept_mkdirs.push_back(mkdirs[i]);
  mkdirs = std::move(kept_mkdirs);
  // Files under a directory whose name changed case are entries under the old spelling, which is
  // what stays on the disk.
  std::map<std::u32string, std::string> old_spelling;
  for (const auto& o : old_tree)
    if (o.is_dir) old_spelling[FoldCase(o.path)] = o.path;
  // With "Docs" in the old tree and "docs/new/a.txt" added, "docs/new" is not found, "docs" is,
  // and the path becomes "Docs/new/a.txt" with the new spelling kept in new_path.
  auto respell = [&](TreeChange* c) {
    // The longest leading directory that the old tree has decides.
    for (std::size_t slash = c->path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = c->path.rfind('/', slash - 1)) {
      auto it = old_spelling.find(FoldCase(c->path.substr(0, slash)));
      if (it == old_spelling.end()) continue;
      if (it->second != c->path.substr(0, slash)) {
        if (c->new_path.empty()) c->new_path = c->path;
        c->path = it->second + c->path.substr(slash);
      }
      // One match is enough: the old spelling of a directory already contains that of all its
      // parents.
      return;
    }
  };
  for (auto& c : files) respell(&c);
  // These are not sorted again: they keep the order of new_tree, where parents come before their
  // contents.
  for (auto& c : mkdirs) respell(&c);
  std::stable_sort(files.begin(), files.end(), [](const TreeChange& a, const TreeChange& b) {
    return PathLess(a.path, b.path);
  });

  // Deepest directories first, so each is empty when its turn comes.
  std::stable_sort(rmdirs.begin(), rmdirs.end(), [](const TreeChange& a, const TreeChange& b) {
    // Depth counts slashes: "a/b/c" is 2 and goes before "a", which is 0.
    return Depth(a.path) > Depth(b.path);
  });
  std::vector<TreeChange> all;
  // Removals come first so that directories are empty when removed and a name is free before it is
  // reused as the other kind; directories are made before the files that go into them.
  for (auto* part : {&removed_files, &rmdirs, &mkdirs, &files})
    all.insert(all.end(), part->begin(), part->end());
  return all;
}

bool CheckCaseClashes(const std::vector<TreeNode>& tree, const std::string& root,
                      std::string* err) {
  std::map<std::u32string, const std::string*> folded;
  for (const auto& n : tree) {
    // When the name is taken, emplace leaves the first entry in place, so `it` leads to the
    // earlier path for the message.
    auto [it, fresh] = folded.emplace(FoldCase(n.path), &n.path);
    if (!fresh) {
      *err = root + ": \"" + *it->second + "\" and \"" + n.path +
             "\" differ only in case; Windows cannot hold both: rename one";
      return false;
    }
  }
  return true;
}

}  // namespace patchbuild
