// The in-memory file tree of the apply core's tests.
#include "memory_fs.h"

#include <cstring>
#include <functional>

namespace testfs {

using velmora::fs::Error;
using velmora::fs::Kind;
using velmora::fs::Status;

namespace {
// The false result lets a caller record the error and fail in one return statement. The pointer is
// written without a check, so each caller passes a real Error.
bool Set(Error* err, Status s, const std::string& path, const char* why) {
  err->status = s;
  err->message = path + ": " + why;
  return false;
}
}  // namespace

// Plants a node directly, outside Change, so test setup uses up no change budget and meets no
// injected failure. Each ancestor becomes a directory: "/app/lib/x" marks "/app" and "/app/lib". A
// node already at the path is replaced whole, its flags and link included.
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

// The target is kept as text and need not exist. Resolve reads it from "/" whatever folder the
// link stands in, so targets are written as absolute paths.
void MemoryFs::PutLink(const std::string& path, const std::string& target) {
  PutFile(path, ""), tree_[path].link = target;
}

void MemoryFs::Erase(const std::string& path) {
  tree_.erase(path);
  // The scan starts at the path plus a slash because a sibling such as "/app/lib.bak" sorts
  // between "/app/lib" and "/app/lib/"; a scan from the bare path would stop there and leave the
  // children behind.
  for (auto it = tree_.lower_bound(path + "/");
       it != tree_.end() && it->first.starts_with(path + "/");)
    it = tree_.erase(it);
}

// Matches stored paths as text and follows no link. The keys come back relative to dir, without
// dir itself, so two trees can be compared wherever they stand.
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

namespace {
// Empty parts are dropped, so "/a//b/" gives "a" and "b". A ".." stays a part like any other;
// Resolve deals with it.
std::vector<std::string> Split(std::string_view p) {
  std::vector<std::string> parts;
  while (!p.empty()) {
    const std::size_t slash = p.find('/');
    if (slash != 0) parts.emplace_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return parts;
}
}  // namespace

// Turns a path into the key of its node. Below the root that SetRoot fixed, a link on the way is
// an error; elsewhere links are followed, the last part only when follow_last is set. A missing
// node is no error here: callers look the key up themselves.
bool MemoryFs::Resolve(const std::string& path, bool follow_last, std::string* node,
                       Error* err) const {
  // The comparison is on the text of the path. The added slash keeps "/app2" from counting as
  // below "/app".
  const bool confined =
      !root_.empty() &&
      (root_ == "/" ? path.starts_with("/") : path == root_ || path.starts_with(root_ + "/"));
  std::vector<std::string> parts;
  std::string at, shown;  // "" is "/"
  if (confined) {
    // The walk starts at the node the root led to when it was set, so a root that is itself a link
    // works. For "/app" leading to "/real/app", "/app/lib" is looked up as "/real/app/lib" while
    // errors still show "/app/lib".
    at = root_node_ == "/" ? "" : root_node_;
    shown = root_ == "/" ? "" : root_;
    parts = Split(std::string_view(path).substr(root_.size()));
  } else {
    parts = Split(path);
  }
  int hops = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (confined && parts[i] == "..") return Set(err, Status::kOther, path, "leaves the root");
    const std::string next = at + "/" + parts[i];
    shown += "/" + parts[i];
    auto it = tree_.find(next);
    const bool last = i + 1 == parts.size();
    // Below the root a link is refused even as the last part with follow_last off, so it can be
    // neither renamed nor removed there.
    if (it != tree_.end() && !it->second.link.empty() && (confined || !last || follow_last)) {
      if (confined) return Set(err, Status::kLink, shown, "a link inside the installation");
      // Links that lead to each other would restart the walk for ever; the 41st hop ends it.
      if (++hops > 40) return Set(err, Status::kOther, path, "too many links");
      // The target's parts replace those walked so far: with "/a/lib" linked to "/outside/lib",
      // "/a/lib/x" becomes outside, lib, x.
      std::vector<std::string> rest = Split(it->second.link);
      rest.insert(rest.end(), parts.begin() + std::ptrdiff_t(i) + 1, parts.end());
      parts = std::move(rest);
      at.clear();
      // The loop's increment wraps this to 0, so the new parts are walked from the first one,
      // starting at "/".
      i = std::size_t(-1);
      continue;
    }
    at = next;
  }
  *node = at.empty() ? "/" : at;
  return true;
}

bool MemoryFs::SetRoot(const std::string& dir, Error* err) {
  // With the old root gone, dir is resolved as an outside path and its links are followed. If a
  // later step fails, no root is set and no path is confined.
  root_.clear();
  std::string node;
  if (!Resolve(dir, true, &node, err)) return false;
  auto it = tree_.find(node);
  if (crashed || it == tree_.end() || !it->second.dir)
    return Set(err, Status::kNotFound, dir, "no dir");
  root_ = dir;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  root_node_ = node;
  return true;
}

// Below the root, Resolve's refusal is itself the answer, so a path that merely passes through a
// link is reported as one too. Elsewhere only the last node's own link counts.
bool MemoryFs::IsLink(const std::string& path) {
  std::string node;
  Error e;
  if (!Resolve(path, false, &node, &e)) return e.status == Status::kLink;
  auto it = tree_.find(node);
  return it != tree_.end() && !it->second.link.empty();
}

// The gate for operations that alter the tree. With changes_left at 2, two changes pass and the
// third sets crashed, after which every call fails. crash_now is set only in the call that
// crashes, so a writer can leave its torn bytes once.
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
  // Counted before the injected failure is looked up, so a change that fails that way still uses
  // up budget.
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

// A link shows as kLink only below the root. Elsewhere the kind is that of the node it leads to,
// or kNone when nothing is there.
Kind MemoryFs::KindOf(const std::string& path) {
  if (crashed) return Kind::kNone;
  std::string node;
  Error e;
  if (!Resolve(path, true, &node, &e)) return e.status == Status::kLink ? Kind::kLink : Kind::kNone;
  auto it = tree_.find(node);
  if (it == tree_.end()) return Kind::kNone;
  return it->second.dir ? Kind::kDir : Kind::kFile;
}

bool MemoryFs::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  std::string node;
  if (!Resolve(path, true, &node, err)) return false;
  auto it = tree_.find(node);
  if (crashed || it == tree_.end() || it->second.dir)
    return Set(err, Status::kNotFound, path, "no such file");
  *size = it->second.bytes.size();
  return true;
}

bool MemoryFs::ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
                      Error* err) {
  std::string node;
  if (!Resolve(path, true, &node, err)) return false;
  // Recorded under the resolved key and before the checks below, so even a failed read shows which
  // node was reached.
  read_nodes.insert(node);
  auto it = tree_.find(node);
  if (crashed || it == tree_.end() || it->second.dir)
    return Set(err, Status::kNotFound, path, "no such file");
  if (it->second.unshared) return Set(err, Status::kInUse, path, "in use by another program");
  const std::string& b = it->second.bytes;
  // Subtracting after the first test avoids an overflow in offset plus length. With 10 bytes,
  // offset 4 and length 7, 7 exceeds 6 and the read is refused.
  if (offset > b.size() || out.size() > b.size() - offset)
    return Set(err, Status::kOther, path, "read past the end");
  std::memcpy(out.data(), b.data() + offset, out.size());
  bytes_read[path] += out.size();
  return true;
}

bool MemoryFs::WriteFile(const std::string& w, std::span<const std::uint8_t> data, Error* err) {
  std::string path;
  Error where;
  // Resolved before Change because a crash needs the node for its torn file. The error is held
  // back in where, so a crash or injected failure is reported first.
  const bool resolved = Resolve(w, true, &path, &where);
  bool crash_now = false;
  if (!Change(w, err, &crash_now)) {
    // A write cut off by a crash leaves a torn file behind.
    if (crash_now && resolved && tree_.count(Parent(path)))
      tree_[path].bytes.assign(data.begin(), data.begin() + data.size() / 2);
    return false;
  }
  if (!resolved) {
    *err = where;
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
  // The bytes being replaced count as free: with 90 used and a capacity of 100, a 30-byte file can
  // grow to 40.
  if (capacity && Used() - before + data.size() > *capacity) {
    // A full disk costs the old content as well: the file is left empty, or created empty if it
    // was not there.
    tree_[path].bytes.clear();
    return Set(err, Status::kDiskFull, path, "the disk is full");
  }
  Node& n = tree_[path];
  n.bytes.assign(data.begin(), data.end());
  n.mtime = 1;  // "now"
  return true;
}

bool MemoryFs::Rename(const std::string& f, const std::string& t, bool replace, Error* err) {
  // A rename takes two changes, one for each path, so either can be made to fail. Both come before
  // the tree is touched: a crash at either leaves the file wholly under its old name.
  if (!Change(f, err) || !Change(t, err)) return false;
  std::string from, to;
  if (!Resolve(f, false, &from, err) || !Resolve(t, false, &to, err)) return false;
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
  // Copied before the erase, which destroys the node that the iterator refers to.
  Node n = it->second;
  tree_.erase(from);
  tree_[to] = n;
  return true;
}

bool MemoryFs::RemoveFile(const std::string& p, Error* err) {
  std::string path;
  if (!Change(p, err) || !Resolve(p, false, &path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end() || it->second.dir) return Set(err, Status::kNotFound, path, "no such file");
  if (it->second.locked) return Set(err, Status::kInUse, path, "in use");
  if (it->second.read_only) return Set(err, Status::kAccessDenied, path, "read-only");
  tree_.erase(it);
  return true;
}

bool MemoryFs::MakeDir(const std::string& p, Error* err) {
  std::string path;
  if (!Change(p, err) || !Resolve(p, false, &path, err)) return false;
  if (tree_.count(path)) return Set(err, Status::kExists, path, "exists");
  if (!tree_.count(Parent(path))) return Set(err, Status::kNotFound, path, "no parent");
  tree_[path].dir = true;
  return true;
}

bool MemoryFs::RemoveDir(const std::string& p, Error* err) {
  std::string path;
  if (!Change(p, err) || !Resolve(p, false, &path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end() || !it->second.dir) return Set(err, Status::kNotFound, path, "no dir");
  auto next = std::next(it);
  if (next != tree_.end() && next->first.starts_with(path + "/"))
    return Set(err, Status::kNotEmpty, path, "not empty");
  tree_.erase(it);
  return true;
}

bool MemoryFs::List(const std::string& d, std::vector<std::string>* names, Error* err) {
  std::string dir;
  if (!Resolve(d, true, &dir, err)) return false;
  auto it = tree_.find(dir);
  if (crashed || it == tree_.end() || !it->second.dir)
    return Set(err, Status::kNotFound, dir, "no dir");
  names->clear();
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  // Only direct children are listed: for "/app", "/app/lib" gives "lib", while "/app/lib/util.dll"
  // has a further slash and is passed over. The size test leaves out "/" itself.
  for (auto i = tree_.lower_bound(prefix); i != tree_.end() && i->first.starts_with(prefix); ++i)
    if (i->first.size() > prefix.size() && i->first.find('/', prefix.size()) == std::string::npos)
      names->push_back(i->first.substr(prefix.size()));
  return true;
}

bool MemoryFs::SetModTime(const std::string& p, std::int64_t t, Error* err) {
  std::string path;
  if (!Change(p, err) || !Resolve(p, true, &path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end()) return Set(err, Status::kNotFound, path, "no such file");
  it->second.mtime = t;
  return true;
}

bool MemoryFs::IsReadOnly(const std::string& p) {
  std::string path;
  Error e;
  if (!Resolve(p, true, &path, &e)) return false;
  auto it = tree_.find(path);
  return it != tree_.end() && it->second.read_only;
}

// WriteFile and RemoveFile refuse a read-only file until this has run, and it counts as a change
// of its own.
bool MemoryFs::ClearReadOnly(const std::string& p, Error* err) {
  std::string path;
  if (!Change(p, err) || !Resolve(p, true, &path, err)) return false;
  auto it = tree_.find(path);
  if (it == tree_.end()) return Set(err, Status::kNotFound, path, "no such file");
  it->second.read_only = false;
  return true;
}

// Only notes the move in restart_moves; the tree stays as it is. An empty from is accepted
// unresolved. The resolved names are dropped, since Resolve is called just to refuse links, and
// the first two refusals use up no change.
bool MemoryFs::ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) {
  if (!restart_supported) return Set(err, Status::kUnsupported, to, "not supported");
  if (restart_fail_paths.count(to)) return Set(err, Status::kAccessDenied, to, "refused");
  if (!Change(to, err)) return false;
  std::string ignored;
  if ((!from.empty() && !Resolve(from, false, &ignored, err)) || !Resolve(to, false, &ignored, err))
    return false;
  restart_moves.emplace_back(from, to);
  return true;
}

// A reader remembers what the file held (its size and a hash of its bytes) and reads whatever the
// tree holds now, as a disk would.
class MemoryReader final : public velmora::fs::FileReader {
 public:
  // Keeps the path, not the node, so each read resolves it afresh: a folder swapped for a link
  // after the opening is refused at the next read.
  MemoryReader(MemoryFs& fs, std::string path, const std::string& bytes)
      : fs_(fs), path_(std::move(path)), size_(bytes.size()), print_(Print(bytes)) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    return fs_.ReadAt(path_, offset, out, err);
  }
  // Equal size and hash give kSame only while readers_sure is set, otherwise kUnknown. The
  // modification time plays no part, so a file rewritten with the same bytes does not count as
  // changed.
  velmora::fs::Sameness Check() override {
    std::string node;
    Error ignored;
    if (!fs_.Resolve(path_, true, &node, &ignored)) return velmora::fs::Sameness::kChanged;
    auto it = fs_.tree_.find(node);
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
  // A writer dropped before Finish takes its file away, except after a crash, when the partial
  // file stays for the next run to find.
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
    // Used already includes what this writer wrote earlier, so only the new data is added.
    if (fs_.capacity && fs_.Used() + data.size() > *fs_.capacity)
      return Set(err, Status::kDiskFull, path_, "the disk is full");
    const std::size_t at = it->second.bytes.size();
    it->second.bytes.append(data.begin(), data.end());
    // Flips the first byte of this write yet reports success, so only reading the file back
    // reveals the damage.
    if (fs_.corrupt_writes.count(path_) && !data.empty()) it->second.bytes[at] ^= char(0xff);
    return true;
  }
  // Finishing is a change too, so a crash or failure can strike after the last write; finished_
  // then stays false.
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

// A file marked unshared still opens; the refusal comes with the first ReadAt.
std::unique_ptr<velmora::fs::FileReader> MemoryFs::OpenReader(const std::string& path, Error* err) {
  std::string node;
  if (!Resolve(path, true, &node, err)) return nullptr;
  auto it = tree_.find(node);
  if (crashed || it == tree_.end() || it->second.dir) {
    Set(err, Status::kNotFound, path, "no such file");
    return nullptr;
  }
  return std::make_unique<MemoryReader>(*this, path, it->second.bytes);
}

// Creates new files only. Outside the root a link at the place counts as existing and is not
// written through, because the last part is not followed.
std::unique_ptr<velmora::fs::FileWriter> MemoryFs::OpenWriter(const std::string& named,
                                                              Error* err) {
  std::string path;
  if (!Change(named, err) || !Resolve(named, false, &path, err)) return nullptr;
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
  // The writer gets the resolved key, unlike a reader, so its failures and corrupt writes are
  // looked up under that name.
  return std::make_unique<MemoryWriter>(*this, path);
}

}  // namespace testfs
