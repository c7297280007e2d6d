// An in-memory file tree for the apply core's tests. Besides plain files and directories it can
// play the faults a real disk shows: a full disk, a read-only or locked file, a failing operation
// on one path, and a crash after a given number of changes (everything fails from then on, and a
// write cut off by the crash leaves half of its bytes), so that every step of an apply can be cut
// off and the next run checked against it. A node may be a symbolic link (to an absolute path):
// outside the root given to SetRoot links are followed as a disk follows them, so that the faults
// they cause can be shown; below it any link fails the operation with kLink.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "patchengine/core/filesystem.h"

namespace testfs {

struct Node {
  bool dir = false;
  std::string bytes;
  bool read_only = false;
  bool locked = false;    // held open by another program: cannot be moved or removed
  bool unshared = false;  // held open without sharing: cannot even be read
  std::int64_t mtime = 0;
  std::string link;  // not empty: a symbolic link to this absolute path
  bool operator==(const Node&) const = default;
};

// Paths are absolute, '/'-separated, without a trailing slash ("/" is the root).
using Tree = std::map<std::string, Node>;

class MemoryFs : public velmora::fs::FileSystem {
 public:
  MemoryFs() { tree_["/"].dir = true; }
  explicit MemoryFs(Tree tree) : tree_(std::move(tree)) { tree_["/"].dir = true; }

  // Setup helpers (not counted as changes).
  void PutFile(const std::string& path, const std::string& bytes);
  void PutDir(const std::string& path);
  void PutLink(const std::string& path, const std::string& target);
  void Erase(const std::string& path);  // the node and everything below it
  Node& At(const std::string& path) { return tree_.at(path); }
  const Tree& tree() const { return tree_; }
  // The tree below `dir` (relative names), for comparisons.
  Tree Below(const std::string& dir) const;

  // Faults.
  std::optional<int> changes_left;  // crash when it reaches zero
  bool crashed = false;
  std::optional<std::size_t> capacity;  // total file bytes the disk holds
  std::set<std::string> fail_paths;     // any change naming one of these fails
  bool restart_supported = true;
  std::set<std::string> restart_fail_paths;  // registering a restart move to one of these fails
  int changes = 0;
  std::set<std::string> read_nodes;  // every node whose content was read (links resolved)

  std::vector<std::pair<std::string, std::string>> restart_moves;  // from (empty: delete), to

  // Readers: with `readers_sure`, an unchanged file counts as certainly unchanged (as on a
  // platform that keeps writers out); without, as merely not seen changing. Bytes read through
  // ReadAt and readers are counted per path.
  bool readers_sure = true;
  std::map<std::string, std::uint64_t> bytes_read;
  // Files whose writer keeps the first byte of every write with its bits flipped: a disk that
  // does not keep what it was given.
  std::set<std::string> corrupt_writes;

  bool SetRoot(const std::string& dir, velmora::fs::Error* err) override;
  bool IsLink(const std::string& path) override;
  std::string Join(std::string_view dir, std::string_view relative) const override;
  velmora::fs::Kind KindOf(const std::string& path) override;
  bool FileSize(const std::string& path, std::uint64_t* size, velmora::fs::Error* err) override;
  bool ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
              velmora::fs::Error* err) override;
  bool WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                 velmora::fs::Error* err) override;
  bool Rename(const std::string& from, const std::string& to, bool replace,
              velmora::fs::Error* err) override;
  bool RemoveFile(const std::string& path, velmora::fs::Error* err) override;
  bool MakeDir(const std::string& path, velmora::fs::Error* err) override;
  bool RemoveDir(const std::string& path, velmora::fs::Error* err) override;
  bool List(const std::string& dir, std::vector<std::string>* names,
            velmora::fs::Error* err) override;
  bool SetModTime(const std::string& path, std::int64_t unix_time,
                  velmora::fs::Error* err) override;
  bool IsReadOnly(const std::string& path) override;
  bool ClearReadOnly(const std::string& path, velmora::fs::Error* err) override;
  bool ReplaceAtRestart(const std::string& from, const std::string& to,
                        velmora::fs::Error* err) override;
  std::unique_ptr<velmora::fs::FileReader> OpenReader(const std::string& path,
                                                      velmora::fs::Error* err) override;
  std::unique_ptr<velmora::fs::FileWriter> OpenWriter(const std::string& path,
                                                      velmora::fs::Error* err) override;

 private:
  friend class MemoryReader;
  friend class MemoryWriter;
  // Counts a change; false (with err set) when the disk has crashed or the path must fail.
  bool Change(const std::string& path, velmora::fs::Error* err, bool* crash_now = nullptr);
  static std::string Parent(const std::string& path);
  // The node `path` names. Below the root any link on the way or at the end fails with kLink;
  // elsewhere links on the way are followed, and the last one with `follow_last`.
  bool Resolve(const std::string& path, bool follow_last, std::string* node,
               velmora::fs::Error* err) const;
  std::size_t Used() const;
  Tree tree_;
  std::string root_;  // as the engine names it; empty: no root
  std::string root_node_;
};

}  // namespace testfs
