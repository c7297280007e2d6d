// Helpers of the engine library's Windows-side tests.
#include "win_patch.h"

#include <windows.h>

#include <vector>

#include "core/trailer.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/core/patch_format.h"
#include "tests/win/driver/fixture.h"

namespace enginewin {

using namespace velmora;

namespace {
std::vector<std::uint8_t> B(const std::string& s) {
  return {s.begin(), s.end()};
}
// A path counts as a directory by its trailing slash alone. The empty check comes first because
// back() on an empty string is undefined.
bool IsDir(const std::string& p) {
  return !p.empty() && p.back() == '/';
}
std::string Win(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The codec's stored form: the header, then the new content as it is.
std::vector<std::uint8_t> Stored(const std::string& old_bytes, const std::string& new_bytes) {
  codec::DeltaHeader h;
  h.codec = codec::CodecId::kStored;
  h.new_size = new_bytes.size();
  h.old_size = old_bytes.size();
  // The checksum covers the new content; the old content contributes nothing but its length.
  h.new_crc = codec::Crc32(B(new_bytes));
  std::vector<std::uint8_t> out;
  codec::AppendHeader(h, &out);
  out.insert(out.end(), new_bytes.begin(), new_bytes.end());
  return out;
}

// Fills `out` by recursion. `rel` is empty or ends in '/', and `dir` must end in a separator,
// because the parts are simply joined: with `rel` "a/" the search pattern is dir + "a\*", and a
// file b found there gets the key "a/b".
void Walk(const std::string& dir, const std::string& rel, Files* out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + Win(rel) + "*").c_str(), &fd);
  // A directory that cannot be listed adds nothing, so ReadTree gives an empty map for a missing
  // `dir`.
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = fd.cFileName;
    // Following these two entries would recurse into the same directories without end.
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*out)[rel + name + "/"] = "";
      Walk(dir, rel + name + "/", out);
    } else {
      std::string bytes;
      wintest::ReadWholeFile(dir + Win(rel + name), &bytes);
      (*out)[rel + name] = bytes;
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}
}  // namespace

bool WriteTree(const std::string& dir, const Files& tree) {
  // The map's order puts "a/" before "a/b.txt", so a listed directory exists before its content is
  // written. CreateDirectoryA makes one level only, so each parent needs its own entry.
  for (const auto& [path, bytes] : tree) {
    const std::string full = dir + Win(path);
    if (IsDir(path)) {
      if (!CreateDirectoryA(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    } else if (!wintest::WriteWholeFile(full, bytes)) {
      return false;
    }
  }
  return true;
}

Files ReadTree(const std::string& dir) {
  Files out;
  Walk(dir, "", &out);
  return out;
}

std::string PatchData(const Files& old_tree, const Files& new_tree, const std::string& password) {
  patch::Patch p;
  std::vector<patch::Entry> mk, files, rm;
  for (const auto& [path, bytes] : new_tree) {
    auto old = old_tree.find(path);
    patch::Entry e;
    // Entries carry the path without the trailing slash, "data/" becoming "data"; the operation
    // tells that it is a directory.
    e.path = IsDir(path) ? path.substr(0, path.size() - 1) : path;
    if (IsDir(path)) {
      if (old == old_tree.end()) e.op = patch::Op::kMkdir, mk.push_back(e);
      continue;
    }
    // A file with the same content on both sides gets no entry.
    if (old != old_tree.end() && old->second == bytes) continue;
    const std::string base = old == old_tree.end() ? std::string() : old->second;
    e.op = old == old_tree.end() ? patch::Op::kAdd : patch::Op::kPatch;
    // An added file keeps the entry's default old size and hash, as there is no old content to
    // describe.
    if (old != old_tree.end()) {
      e.old_size = base.size();
      e.old_hash = crypto::Sha256Of(B(base));
    }
    e.new_size = bytes.size();
    e.new_hash = crypto::Sha256Of(B(bytes));
    e.data = Stored(base, bytes);
    files.push_back(e);
  }
  for (const auto& [path, bytes] : old_tree) {
    if (new_tree.count(path)) continue;
    patch::Entry e;
    e.path = IsDir(path) ? path.substr(0, path.size() - 1) : path;
    if (IsDir(path)) {
      e.op = patch::Op::kRmdir;
      // Inserting at the front reverses the map's order, so "a/b" is removed before "a", which
      // must be empty by then.
      rm.insert(rm.begin(), e);
    } else {
      e.op = patch::Op::kDelete;
      e.old_size = bytes.size();
      e.old_hash = crypto::Sha256Of(B(bytes));
      files.push_back(e);
    }
  }
  // Directories are made before the files that go into them, and files are deleted before their
  // directories are removed.
  for (auto* part : {&mk, &files, &rm})
    p.entries.insert(p.entries.end(), part->begin(), part->end());
  patch::WriteOptions opt;
  opt.password = password;
  opt.kdf_iterations = 2000;
  std::vector<std::uint8_t> data;
  patch::Error err;
  if (!patch::WritePatch(p, opt, &data, &err)) return "";
  return std::string(data.begin(), data.end());
}

std::string PatchDataClaiming(const std::string& path, std::uint64_t claimed,
                              const std::string& held) {
  patch::Patch p;
  patch::Entry e;
  e.op = patch::Op::kAdd;
  e.path = path;
  // Both size fields take the claim while hash and checksum describe the real bytes: with
  // `claimed` 1000 and `held` "abc", the headers say 1000 and 3 bytes follow.
  e.new_size = claimed;
  e.new_hash = crypto::Sha256Of(B(held));
  codec::DeltaHeader h;
  h.codec = codec::CodecId::kStored;
  h.new_size = claimed;
  h.new_crc = codec::Crc32(B(held));
  codec::AppendHeader(h, &e.data);
  e.data.insert(e.data.end(), held.begin(), held.end());
  p.entries.push_back(e);
  std::vector<std::uint8_t> data;
  patch::Error err;
  if (!patch::WritePatch(p, patch::WriteOptions{}, &data, &err)) return "";
  return std::string(data.begin(), data.end());
}

bool WritePatchExe(const std::string& exe, const Files& old_tree, const Files& new_tree,
                   const std::string& password) {
  return WriteDataExe(exe, PatchData(old_tree, new_tree, password));
}

bool WriteDataExe(const std::string& exe, const std::string& data) {
  // Empty data is how PatchData and PatchDataClaiming report failure, so no executable is written
  // for it.
  if (data.empty()) return false;
  std::string out = "MZ stand-in for the updater";
  // Must be made before the data is appended: the size at this point, 27, is the offset where the
  // patch data begins.
  const auto trailer = MakeTrailer(std::uint32_t(out.size()));
  out += data;
  out.append(trailer.begin(), trailer.end());
  return wintest::WriteWholeFile(exe, out);
}

std::string TessanPath() {
  return wintest::BinDir() + "tessan32.dll";
}

}  // namespace enginewin
