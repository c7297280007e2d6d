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

namespace patchbuild {
namespace {

// Sorting by path with '/' below every other byte keeps a directory's contents right behind it.
bool PathLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const auto ca = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]) + 1;
    const auto cb = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]) + 1;
    return ca < cb;
  }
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
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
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
    const bool same_kind = it != new_by_path.end() && it->second->is_dir == o.is_dir;
    if (same_kind) continue;
    if (o.is_dir)
      rmdirs.push_back({Change::kRmdir, o.path});
    else
      removed_files.push_back({Change::kRemoved, o.path, o.size});
  }
  for (const auto& n : new_tree) {
    auto it = old_by_path.find(n.path);
    const bool same_kind = it != old_by_path.end() && it->second->is_dir == n.is_dir;
    if (n.is_dir) {
      if (!same_kind) mkdirs.push_back({Change::kMkdir, n.path});
    } else if (same_kind) {
      files.push_back({Change::kModified, n.path, it->second->size, n.size, n.mtime});
    } else {
      files.push_back({Change::kAdded, n.path, 0, n.size, n.mtime});
    }
  }
  // Deepest directories first, so each is empty when its turn comes.
  std::stable_sort(rmdirs.begin(), rmdirs.end(), [](const TreeChange& a, const TreeChange& b) {
    return Depth(a.path) > Depth(b.path);
  });
  std::vector<TreeChange> all;
  for (auto* part : {&removed_files, &rmdirs, &mkdirs, &files})
    all.insert(all.end(), part->begin(), part->end());
  return all;
}

bool CheckCaseClashes(const std::vector<TreeNode>& tree, const std::string& root,
                      std::string* err) {
  std::map<std::string, const std::string*> folded;
  for (const auto& n : tree) {
    std::string key = n.path;
    for (auto& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto [it, fresh] = folded.emplace(key, &n.path);
    if (!fresh) {
      *err = root + ": \"" + *it->second + "\" and \"" + n.path +
             "\" differ only in case; Windows cannot hold both";
      return false;
    }
  }
  return true;
}

}  // namespace patchbuild
