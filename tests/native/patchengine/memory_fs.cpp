// The in-memory file tree of the apply core's tests.
#include "memory_fs.h"

#include <cstring>
#include <functional>

namespace testfs {

using velmora::fs::Error;
using velmora::fs::Kind;
using velmora::fs::Status;

namespace {
bool Set(Error* err, Status s, const std::string& path, const char* why) {
  err->status = s;
  err->message = path + ": " + why;
  return false;
}
}  // namespace

void MemoryFs::PutFile(const std::string& path, const std::string& bytes) {
  for (std::size_t s = path.find('/', 1); s != std::string::npos; s = path.find('/', s + 1))
    tree_[path.substr(0, s)].dir = true;
  Node n;
  n.bytes = bytes;
  tree_[path] = n;
}

void MemoryFs::PutDir(const std::string& path) {
  PutFile(path, ""), tree_[path].dir = true;
}

Tree MemoryFs::Below(const std::string& dir) const {
  Tree out;
  const std::string prefix = dir + "/";
  for (const auto& [p, n] : tree_)
    if (p.starts_with(prefix)) out[p.substr(prefix.size())] = n;
  return out;
}

std::string MemoryFs::Parent(const std::string& path) {
  const std::size_t s = path.rfind('/');
  return s == 0 ? "/" : path.substr(0, s);
}

std::size_t MemoryFs::Used() const {
  std::size_t n = 0;
  for (const auto& [p, node] : tree_) n += node.bytes.size();
  return n;
}

bool MemoryFs::Change(const std::string& path, Error* err, bool* crash_now) {
  if (crashed) return Set(err, Status::kOther, path, "the disk is gone");
  if (changes_left) {
    if (*changes_left == 0) {
      crashed = true;
      if (crash_now) *crash_now = true;
      return Set(err, Status::kOther, path, "the disk is gone");
    }
    --*changes_left;
  }
  ++changes;
  if (fail_paths.count(path)) return Set(err, Status::kOther, path, "injected failure");
  return true;
}

std::string MemoryFs::Join(std::string_view dir, std::string_view relative) const {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

Kind MemoryFs::KindOf(const std::string& path) {
  if (crashed) return Kind::kNone;
  auto it = tree_.find(path);
  if (it == tree_.end()) return Kind::kNone;
  return it->second.dir ? Kind::kDir : Kind::kFile;
}

bool MemoryFs::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  auto it = tree_.find(path);
  if (crashed || it == tree_.end() || it->second.dir)
    return Set(err, Status::kNotFound, path, "no such file");
  *size = it->second.bytes.size();
  return true;
}

bool MemoryFs::ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
                      Error* err) {
  auto it = tree_.find(path);
  if (crashed || it == tree_.end() || it->second.dir)
    return Set(err, Status::kNotFound, path, "no such file");
  const std::string& b = it->second.bytes;
  if (offset > b.size() || out.size() > b.size() - offset)
    return Set(err, Status::kOther, path, "read past the end");
  std::memcpy(out.data(), b.data() + offset, out.size());
  bytes_read[path] += out.size();
  return true;
}

bool MemoryFs::WriteFile(const std::string& path, std::span<const std::uint8_t> data, Error* err) {
  bool crash_now = false;
  if (!Change(path, err, &crash_now)) {
    // A write cut off by a crash leaves a torn file behind.
    if (crash_now && tree_.count(Parent(path)))
      tree_[path].bytes.assign(data.begin(), data.begin() + data.size() / 2);
    return false;
  }
  auto parent = tree_.find(Parent(path));
  if (parent == tree_.end() || !parent->second.dir)
    return Set(err, Status::kNotFound, path, "no such directory");
  auto it = tree_.find(path);
  if (it != tree_.end() && (it->second.dir || it->second.read_only || it->second.locked))
    return Set(err, it->second.locked ? Status::kInUse : Status::kAccessDenied, path,
               "cannot write");
  const std::size_t before = it == tree_.end() ? 0 : it->second.bytes.size();
  if (capacity && Used() - before + data.size() > *capacity) {
    tree_[path].bytes.clear();
    return Set(err, Status::kDiskFull, path, "the disk is full");
  }
  Node& n = tree_[path];
  n.bytes.assign(data.begin(), data.end());
  n.mtime = 1;  // "now"
  return true;
}

bool MemoryFs::Rename(const std::string& from, const std::string& to, bool replace, Error* err) {
  if (!Change(from, err) || !Change(to, err)) return false;
  auto it = tree_.find(from);
  if (it == tree_.end()) return Set(err, Status::kNotFound, from, "no such file");
  if (it->second.locked) return Set(err, Status::kInUse, from, "in use");
  if (!tree_.count(Parent(to))) return Set(err, Status::kNotFound, to, "no such directory");
  auto dst = tree_.find(to);
  if (dst != tree_.end()) {
    if (!replace) return Set(err, Status::kExists, to, "exists");
    if (dst->second.dir || dst->second.locked) return Set(err, Status::kAccessDenied, to, "busy");
  }
  if (it->second.dir) {
    // Moves the whole subtree.
    Tree moved;
    const std::string prefix = from + "/";
    for (auto i = tree_.begin(); i != tree_.end();) {
      if (i->first.starts_with(prefix)) {
        moved[to + "/" + i->first.substr(prefix.size())] = i->second;
        i = tree_.erase(i);
      } else {
        ++i;
      }
    }
    for (auto& [p, n] : moved) tree_[p] = n;
  }
  Node n = it->second;
  tree_.erase(from);
  tree_[to] = n;
  return true;
}

bool MemoryFs::RemoveFile(const std::string& path, Error* err) {
  if (!Change(path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end() || it->second.dir) return Set(err, Status::kNotFound, path, "no such file");
  if (it->second.locked) return Set(err, Status::kInUse, path, "in use");
  if (it->second.read_only) return Set(err, Status::kAccessDenied, path, "read-only");
  tree_.erase(it);
  return true;
}

bool MemoryFs::MakeDir(const std::string& path, Error* err) {
  if (!Change(path, err)) return false;
  if (tree_.count(path)) return Set(err, Status::kExists, path, "exists");
  if (!tree_.count(Parent(path))) return Set(err, Status::kNotFound, path, "no parent");
  tree_[path].dir = true;
  return true;
}

bool MemoryFs::RemoveDir(const std::string& path, Error* err) {
  if (!Change(path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end() || !it->second.dir) return Set(err, Status::kNotFound, path, "no dir");
  auto next = std::next(it);
  if (next != tree_.end() && next->first.starts_with(path + "/"))
    return Set(err, Status::kNotEmpty, path, "not empty");
  tree_.erase(it);
  return true;
}

bool MemoryFs::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  auto it = tree_.find(dir);
  if (crashed || it == tree_.end() || !it->second.dir)
    return Set(err, Status::kNotFound, dir, "no dir");
  names->clear();
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  for (auto i = tree_.lower_bound(prefix); i != tree_.end() && i->first.starts_with(prefix); ++i)
    if (i->first.size() > prefix.size() && i->first.find('/', prefix.size()) == std::string::npos)
      names->push_back(i->first.substr(prefix.size()));
  return true;
}

bool MemoryFs::SetModTime(const std::string& path, std::int64_t t, Error* err) {
  if (!Change(path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end()) return Set(err, Status::kNotFound, path, "no such file");
  it->second.mtime = t;
  return true;
}

bool MemoryFs::IsReadOnly(const std::string& path) {
  auto it = tree_.find(path);
  return it != tree_.end() && it->second.read_only;
}

bool MemoryFs::ClearReadOnly(const std::string& path, Error* err) {
  if (!Change(path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end()) return Set(err, Status::kNotFound, path, "no such file");
  it->second.read_only = false;
  return true;
}

bool MemoryFs::ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) {
  if (!restart_supported) return Set(err, Status::kUnsupported, to, "not supported");
  if (!Change(to, err)) return false;
  restart_moves.emplace_back(from, to);
  return true;
}

// A reader remembers what the file held (its size and a hash of its bytes) and reads whatever the
// tree holds now, as a disk would.
class MemoryReader final : public velmora::fs::FileReader {
 public:
  MemoryReader(MemoryFs& fs, std::string path, const std::string& bytes)
      : fs_(fs), path_(std::move(path)), size_(bytes.size()), print_(Print(bytes)) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    return fs_.ReadAt(path_, offset, out, err);
  }
  velmora::fs::Sameness Check() override {
    auto it = fs_.tree_.find(path_);
    if (fs_.crashed || it == fs_.tree_.end() || it->second.dir ||
        it->second.bytes.size() != size_ || Print(it->second.bytes) != print_)
      return velmora::fs::Sameness::kChanged;
    return fs_.readers_sure ? velmora::fs::Sameness::kSame : velmora::fs::Sameness::kUnknown;
  }

 private:
  static std::size_t Print(const std::string& b) { return std::hash<std::string>{}(b); }
  MemoryFs& fs_;
  std::string path_;
  std::uint64_t size_;
  std::size_t print_;
};

// Every write counts as a change; a crash in the middle of one keeps half of its bytes.
class MemoryWriter final : public velmora::fs::FileWriter {
 public:
  MemoryWriter(MemoryFs& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~MemoryWriter() override {
    if (!finished_ && !fs_.crashed) fs_.tree_.erase(path_);
  }
  bool Write(std::span<const std::uint8_t> data, Error* err) override {
    bool crash_now = false;
    const bool ok = fs_.Change(path_, err, &crash_now);
    auto it = fs_.tree_.find(path_);
    if (it == fs_.tree_.end()) return ok ? Set(err, Status::kNotFound, path_, "gone") : false;
    if (!ok) {
      if (crash_now) it->second.bytes.append(data.begin(), data.begin() + data.size() / 2);
      return false;
    }
    if (fs_.capacity && fs_.Used() + data.size() > *fs_.capacity)
      return Set(err, Status::kDiskFull, path_, "the disk is full");
    it->second.bytes.append(data.begin(), data.end());
    return true;
  }
  bool Finish(Error* err) override {
    if (!fs_.Change(path_, err)) return false;
    if (!fs_.tree_.count(path_)) return Set(err, Status::kNotFound, path_, "gone");
    finished_ = true;
    return true;
  }

 private:
  MemoryFs& fs_;
  std::string path_;
  bool finished_ = false;
};

std::unique_ptr<velmora::fs::FileReader> MemoryFs::OpenReader(const std::string& path,
                                                              Error* err) {
  auto it = tree_.find(path);
  if (crashed || it == tree_.end() || it->second.dir) {
    Set(err, Status::kNotFound, path, "no such file");
    return nullptr;
  }
  return std::make_unique<MemoryReader>(*this, path, it->second.bytes);
}

std::unique_ptr<velmora::fs::FileWriter> MemoryFs::OpenWriter(const std::string& path,
                                                              Error* err) {
  if (!Change(path, err)) return nullptr;
  auto parent = tree_.find(Parent(path));
  if (parent == tree_.end() || !parent->second.dir) {
    Set(err, Status::kNotFound, path, "no such directory");
    return nullptr;
  }
  if (tree_.count(path)) {
    Set(err, Status::kExists, path, "exists");
    return nullptr;
  }
  tree_[path].mtime = 1;  // "now"
  return std::make_unique<MemoryWriter>(*this, path);
}

}  // namespace testfs
