/*
 * Lays changes kept in memory over the real file system, so that a caller sees its own changes
 * while the disk keeps its state. nodes_ maps a path to a file with its bytes, a directory, or a
 * tombstone of kind kNone for something removed. Lookups ask nodes_ first and go to
 * PosixFileSystem where it has no node. The changing methods check the kinds through the same
 * lookup, then store a node and set changed_. Paths are compared as plain strings, so one file
 * must be spelled the same way throughout.
 */
#include "patchbuild/overlay_fs.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace patchbuild {
namespace {

using velmora::fs::Status;

// "a/b.txt" gives "a"; a path without a slash gives an empty string.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Null means that the overlay knows nothing of the path and the disk decides; a removed path has a
// node, of kind kNone.
const OverlayFileSystem::Node* OverlayFileSystem::Find(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Returns false so that callers can fill `err` and leave in one statement.
bool OverlayFileSystem::Fail(Error* err, const std::string& path, Status status, const char* why) {
  err->status = status;
  err->message = path + ": " + why;
  return false;
}

// A tombstone answers kNone here, which hides a file still on the disk.
velmora::fs::Kind OverlayFileSystem::KindOf(const std::string& path) {
  if (const Node* n = Find(path)) return n->kind;
  return PosixFileSystem::KindOf(path);
}

bool OverlayFileSystem::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  const Node* n = Find(path);
  if (!n) return PosixFileSystem::FileSize(path, size, err);
  if (n->kind != Kind::kFile) return Fail(err, path, Status::kNotFound, "No such file");
  *size = n->data.size();
  return true;
}

bool OverlayFileSystem::ReadAt(const std::string& path, std::uint64_t offset,
                               std::span<std::uint8_t> out, Error* err) {
  const Node* n = Find(path);
  if (!n) return PosixFileSystem::ReadAt(path, offset, out, err);
  if (n->kind != Kind::kFile) return Fail(err, path, Status::kNotFound, "No such file");
  // Subtracting instead of adding keeps a huge offset from wrapping round. With 10 bytes held,
  // offset 8 and length 4 fail, since 4 > 2.
  if (offset > n->data.size() || out.size() > n->data.size() - offset)
    return Fail(err, path, Status::kOther, "read past the end");
  std::copy_n(n->data.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

bool OverlayFileSystem::WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                                  Error* err) {
  // KindOf sees both layers, so the parent may be a real directory or one made in memory.
  if (KindOf(Parent(path)) != Kind::kDir)
    return Fail(err, path, Status::kNotFound, "No such directory");
  if (KindOf(path) == Kind::kDir) return Fail(err, path, Status::kAccessDenied, "Is a directory");
  // Reuses a node already there, so writing to a removed path turns its tombstone back into a
  // file.
  Node& n = nodes_[path];
  n.kind = Kind::kFile;
  n.data.assign(data.begin(), data.end());
  writable_.insert(path);
  changed_ = true;
  return true;
}

bool OverlayFileSystem::Rename(const std::string& from, const std::string& to, bool replace,
                               Error* err) {
  // Renames files only; a directory as the source is refused here.
  if (KindOf(from) != Kind::kFile) return Fail(err, from, Status::kNotFound, "No such file");
  const Kind target = KindOf(to);
  if (target == Kind::kDir) return Fail(err, to, Status::kAccessDenied, "Is a directory");
  if (target == Kind::kFile && !replace) return Fail(err, to, Status::kExists, "File exists");
  if (KindOf(Parent(to)) != Kind::kDir)
    return Fail(err, to, Status::kNotFound, "No such directory");
  Node moved;
  moved.kind = Kind::kFile;
  // A file known only to the disk cannot be moved there, so its content is read into memory. That
  // comes before any node changes: a failed read leaves the overlay as it was.
  if (const Node* n = Find(from)) {
    moved.data = n->data;
  } else if (!PosixFileSystem::ReadFile(from, &moved.data, err)) {
    return false;
  }
  nodes_[to] = std::move(moved);
  nodes_[from] = Node{};
  changed_ = true;
  return true;
}

bool OverlayFileSystem::RemoveFile(const std::string& path, Error* err) {
  if (KindOf(path) != Kind::kFile) return Fail(err, path, Status::kNotFound, "No such file");
  // A tombstone rather than an erased node, or the file on the disk would show through again.
  nodes_[path] = Node{};
  changed_ = true;
  return true;
}

bool OverlayFileSystem::MakeDir(const std::string& path, Error* err) {
  if (KindOf(path) != Kind::kNone) return Fail(err, path, Status::kExists, "File exists");
  if (KindOf(Parent(path)) != Kind::kDir)
    return Fail(err, path, Status::kNotFound, "No such directory");
  nodes_[path] = Node{Kind::kDir, {}};
  changed_ = true;
  return true;
}

bool OverlayFileSystem::RemoveDir(const std::string& path, Error* err) {
  if (KindOf(path) != Kind::kDir) return Fail(err, path, Status::kNotFound, "No such directory");
  std::vector<std::string> names;
  // List merges both layers, so a real directory counts as empty once its entries have been
  // removed in memory.
  if (!List(path, &names, err)) return false;
  if (!names.empty()) return Fail(err, path, Status::kNotEmpty, "Directory not empty");
  nodes_[path] = Node{};
  changed_ = true;
  return true;
}

bool OverlayFileSystem::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  if (KindOf(dir) != Kind::kDir) return Fail(err, dir, Status::kNotFound, "No such directory");
  // A set, so a name present in both layers is listed once, and the result comes out sorted.
  std::set<std::string> found;
  std::vector<std::string> real;
  const Node* own = Find(dir);
  // A directory made in memory has no real entries, even when one of its name existed before.
  if (!own && PosixFileSystem::List(dir, &real, err)) found.insert(real.begin(), real.end());
  const std::string prefix = dir + "/";
  // The nodes are ordered by path, so those below `dir` stand together from lower_bound on. The
  // slash in the prefix keeps "a/bc" out of a listing of "a/b".
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string rest = it->first.substr(prefix.size());
    // Deeper paths are not direct entries of `dir`.
    if (rest.find('/') != std::string::npos) continue;
    // With a.dll and b.dll on the disk, a tombstone for a.dll and a new c.dll in memory, the
    // result is b.dll and c.dll.
    if (it->second.kind == Kind::kNone)
      found.erase(rest);
    else
      found.insert(rest);
  }
  names->assign(found.begin(), found.end());
  return true;
}

// The time itself is not kept; the call checks that the path exists and counts as a change.
bool OverlayFileSystem::SetModTime(const std::string& path, std::int64_t, Error* err) {
  if (KindOf(path) == Kind::kNone) return Fail(err, path, Status::kNotFound, "No such file");
  changed_ = true;
  return true;
}

bool OverlayFileSystem::IsReadOnly(const std::string& path) {
  // writable_ is needed for files whose flag was cleared but whose content is still on the disk
  // and has no node.
  if (writable_.count(path) || Find(path)) return false;
  return PosixFileSystem::IsReadOnly(path);
}

bool OverlayFileSystem::ClearReadOnly(const std::string& path, Error* err) {
  if (KindOf(path) != Kind::kFile) return Fail(err, path, Status::kNotFound, "No such file");
  writable_.insert(path);
  changed_ = true;
  return true;
}

using Error = velmora::fs::Error;

// A file of the rehearsal's own, read from its memory; nothing else can change it.
class OverlayReader final : public velmora::fs::FileReader {
 public:
  // Holds the path, not the node, so each read looks the file up again; the file system must
  // outlive the reader.
  OverlayReader(OverlayFileSystem& fs, std::string path, std::uint64_t size)
      : fs_(fs), path_(std::move(path)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    return fs_.ReadAt(path_, offset, out, err);
  }
  velmora::fs::Sameness Check() override {
    // Compared with the size taken at opening: a file removed or resized since then reads as
    // changed.
    const OverlayFileSystem::Node* n = fs_.Find(path_);
    return n && n->kind == velmora::fs::Kind::kFile && n->data.size() == size_
               ? velmora::fs::Sameness::kSame
               : velmora::fs::Sameness::kChanged;
  }

 private:
  OverlayFileSystem& fs_;
  std::string path_;
  std::uint64_t size_;
};

// A new file kept in memory; abandoned, it is gone again.
class OverlayWriter final : public velmora::fs::FileWriter {
 public:
  OverlayWriter(OverlayFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~OverlayWriter() override {
    if (!finished_) fs_.nodes_.erase(path_);
  }
  bool Write(std::span<const std::uint8_t> data, Error*) override {
    // Goes straight into the node that OpenWriter stored, so reads of the path see these bytes
    // before Finish.
    auto& bytes = fs_.nodes_[path_].data;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  bool Finish(Error*) override {
    // The bytes are already in place; this only tells the destructor to keep the node.
    finished_ = true;
    return true;
  }

 private:
  OverlayFileSystem& fs_;
  std::string path_;
  bool finished_ = false;
};

std::unique_ptr<velmora::fs::FileReader> OverlayFileSystem::OpenReader(const std::string& path,
                                                                       Error* err) {
  const Node* n = Find(path);
  // A file without a node is read from the disk by the base class's reader.
  if (!n) return PosixFileSystem::OpenReader(path, err);
  if (n->kind != Kind::kFile) {
    Fail(err, path, Status::kNotFound, "No such file");
    return nullptr;
  }
  return std::make_unique<OverlayReader>(*this, path, n->data.size());
}

std::unique_ptr<velmora::fs::FileWriter> OverlayFileSystem::OpenWriter(const std::string& path,
                                                                       Error* err) {
  if (KindOf(Parent(path)) != Kind::kDir) {
    Fail(err, path, Status::kNotFound, "No such directory");
    return nullptr;
  }
  // Unlike WriteFile, this does not replace an existing file.
  if (KindOf(path) != Kind::kNone) {
    Fail(err, path, Status::kExists, "File exists");
    return nullptr;
  }
  // Stored at once, so the path exists from here on and a second OpenWriter for it fails.
  nodes_[path] = Node{Kind::kFile, {}};
  writable_.insert(path);
  changed_ = true;
  return std::make_unique<OverlayWriter>(*this, path);
}

}  // namespace patchbuild
