// Shared pieces of the apply core's tests.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/trailer.h"
#include "patchengine/codec/delta_encode.h"

namespace enginetest {

using namespace velmora;

namespace {
std::vector<std::uint8_t> B(const std::string& s) {
  return {s.begin(), s.end()};
}
bool IsDir(const std::string& p) {
  return !p.empty() && p.back() == '/';
}
// Entries carry directory names without the slash that marks them in a Files key, so the op alone
// tells a directory from a file: "lib/" becomes "lib".
std::string NoSlash(std::string p) {
  if (IsDir(p)) p.pop_back();
  return p;
}
}  // namespace

// Compares the trees in two passes. The first walks the new tree for directories to make and files
// to add or patch; the second walks the old tree for paths the new one lacks. Whatever is the same
// in both gets no entry.
patch::Patch MakePatch(const Files& old_tree, const Files& new_tree, std::int64_t mtime) {
  patch::Patch p;
  std::vector<patch::Entry> mk, files, rm;
  for (const auto& [path, bytes] : new_tree) {
    auto old = old_tree.find(path);
    patch::Entry e;
    e.path = NoSlash(path);
    if (IsDir(path)) {
      if (old != old_tree.end()) continue;
      e.op = patch::Op::kMkdir;
      mk.push_back(e);
      continue;
    }
    if (old != old_tree.end() && old->second == bytes) continue;
    e.op = old == old_tree.end() ? patch::Op::kAdd : patch::Op::kPatch;
    if (old != old_tree.end()) {
      e.old_size = old->second.size();
      e.old_hash = crypto::Sha256Of(B(old->second));
    }
    e.new_size = bytes.size();
    e.new_hash = crypto::Sha256Of(B(bytes));
    e.mtime = mtime;
    std::string err;
    // An added file is encoded as a delta from empty content, so both ops go through the same
    // codec call.
    const std::string base = old == old_tree.end() ? std::string() : old->second;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(codec::MakeDelta(B(base), B(bytes), &e.data, &err)) << err;
    files.push_back(e);
  }
  for (const auto& [path, bytes] : old_tree) {
    if (new_tree.count(path)) continue;
    patch::Entry e;
    e.path = NoSlash(path);
    if (IsDir(path)) {
      e.op = patch::Op::kRmdir;
      rm.push_back(e);
    } else {
      e.op = patch::Op::kDelete;
      e.old_size = bytes.size();
      e.old_hash = crypto::Sha256Of(B(bytes));
      files.push_back(e);
    }
  }
  // The map yields "a/" before "a/b/", as a prefix sorts first; reversed, the inner directory is
  // removed while its parent still exists.
  std::reverse(rm.begin(), rm.end());  // children before parents
  // Directories are made before the files that go into them, and removed only after the files in
  // them are deleted.
  for (auto* part : {&mk, &files, &rm})
    p.entries.insert(p.entries.end(), part->begin(), part->end());
  return p;
}

std::vector<std::uint8_t> Serialise(const patch::Patch& p, const std::string& password) {
  patch::WriteOptions opt;
  opt.password = password;
  opt.kdf_iterations = 1000;  // fast tests; real patches use the default
  std::vector<std::uint8_t> out;
  patch::Error err;
  EXPECT_TRUE(patch::WritePatch(p, opt, &out, &err)) << err.message;
  return out;
}

void PutPatchExe(testfs::MemoryFs& fs, const std::vector<std::uint8_t>& data) {
  std::string exe = "MZ stand-in executable";
  // The offset where the patch data starts, 22 for this text. It is taken before the data is
  // appended, and the trailer carries it at the very end of the file.
  const std::uint32_t at = std::uint32_t(exe.size());
  exe.append(data.begin(), data.end());
  const auto t = MakeTrailer(at);
  exe.append(t.begin(), t.end());
  fs.PutFile("/pkg/patch.exe", exe);
}

void PutTree(testfs::MemoryFs& fs, const std::string& root, const Files& tree) {
  fs.PutDir(root);
  for (const auto& [path, bytes] : tree) {
    if (IsDir(path))
      fs.PutDir(root + "/" + NoSlash(path));
    else
      fs.PutFile(root + "/" + path, bytes);
  }
}

Files ReadTree(const testfs::MemoryFs& fs, const std::string& root) {
  Files out;
  // The slash is put back on directories so that the result compares equal to the Files given to
  // PutTree.
  for (const auto& [path, node] : fs.Below(root)) out[node.dir ? path + "/" : path] = node.bytes;
  return out;
}

bool Recorder::Send(const engine::Message& m, std::string* answer) {
  // Recorded before the script runs, so a message whose answer is null or throws still counts, and
  // the index passed to the script is its zero-based place in `seen`.
  seen.push_back({m.id, m.text, m.text2, m.number});
  if (script) {
    std::optional<std::string> a = script(m, seen.size() - 1);
    if (!a) return false;
    answer->swap(*a);
    return true;
  }
  std::string a;
  if (m.id == engine::kMsgFileCount) a = std::string("COMBINE");
  if (m.id == engine::kMsgPassword) a = password;
  if (m.id == engine::kMsgConfirmLocation) a = std::string("Y");
  answer->swap(a);
  return true;
}

// `without_idle` drops the progress reports as well as the idle polls.
std::vector<std::int32_t> Recorder::Ids(bool without_idle) const {
  std::vector<std::int32_t> ids;
  for (const auto& s : seen)
    if (!without_idle || (s.id != engine::kMsgIdle && s.id != engine::kMsgFileProgress))
      ids.push_back(s.id);
  return ids;
}

std::size_t Recorder::Count(std::int32_t id) const {
  return std::size_t(std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.id == id; }));
}

std::string Recorder::TextsOf(std::int32_t id) const {
  std::string out;
  for (const auto& s : seen)
    if (s.id == id) out += (out.empty() ? "" : "|") + s.text;
  // No separator is added while `out` is empty, so leading empty texts leave no trace: "", "a",
  // "b" gives "a|b".
  return out;
}

std::string Line(const std::string& dir, const std::string& switches) {
  std::string l = "/z /noa \"/pkg/patch.exe\" ";
  if (!dir.empty()) l += "\"" + dir + "\" ";
  return l + switches;
}

patch::Result Apply(testfs::MemoryFs& fs, Recorder& rec, const std::string& line,
                    const engine::SearchPlaces& places) {
  return engine::RunEngine(line, rec, fs, places);
}

// A linear congruential generator in wrapping 32-bit arithmetic. Each byte is taken from the top
// eight bits, since the low bits repeat after short periods. A shorter result is a prefix of a
// longer one with the same seed and stream.
std::string PseudoRandomBytes(char seed, std::size_t n, std::uint32_t stream) {
  std::string s(n, '\0');
  std::uint32_t x = std::uint8_t(seed) * 2654435761u + stream;
  for (auto& c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

void PutDiskTree(const std::filesystem::path& dir, const Files& tree) {
  std::filesystem::create_directories(dir);
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') {
      std::filesystem::create_directories(dir / path);
      continue;
    }
    // Lets a tree name "lib/util.dll" without listing "lib/".
    std::filesystem::create_directories((dir / path).parent_path());
    std::ofstream out(dir / path, std::ios::binary);
    out << bytes;
    out.close();
    // Checked after close, because buffered bytes may only fail to be written when they are
    // flushed.
    if (!out) ADD_FAILURE() << "cannot write " << (dir / path);
  }
}

Files ReadDiskTree(const std::filesystem::path& dir) {
  namespace stdfs = std::filesystem;
  Files out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::end(it); ++it) {
    const std::string rel = stdfs::relative(it->path(), dir).generic_string();
    // Tested first, because is_directory follows links and would report a link to a directory as a
    // plain one.
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[rel] = ss.str();
    }
  }
  return out;
}

}  // namespace enginetest
