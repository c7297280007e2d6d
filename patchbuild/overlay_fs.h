// The file system of a rehearsal: the real tree for every read, and every change kept in memory in
// front of it, so that the engine runs its whole apply (staging, commit, tidying up) and says all
// it would say, while nothing on the disk changes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "patchengine/core/posix_fs.h"

namespace patchbuild {

class OverlayFileSystem : public velmora::fs::PosixFileSystem {
 public:
  using Error = velmora::fs::Error;
  using Kind = velmora::fs::Kind;

  Kind KindOf(const std::string& path) override;
  bool FileSize(const std::string& path, std::uint64_t* size, Error* err) override;
  bool ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
              Error* err) override;
  bool WriteFile(const std::string& path, std::span<const std::uint8_t> data, Error* err) override;
  bool Rename(const std::string& from, const std::string& to, bool replace, Error* err) override;
  bool RemoveFile(const std::string& path, Error* err) override;
  bool MakeDir(const std::string& path, Error* err) override;
  bool RemoveDir(const std::string& path, Error* err) override;
  bool List(const std::string& dir, std::vector<std::string>* names, Error* err) override;
  bool SetModTime(const std::string& path, std::int64_t unix_time, Error* err) override;
  bool IsReadOnly(const std::string& path) override;
  bool ClearReadOnly(const std::string& path, Error* err) override;
  std::unique_ptr<velmora::fs::FileReader> OpenReader(const std::string& path, Error* err) override;
  std::unique_ptr<velmora::fs::FileWriter> OpenWriter(const std::string& path, Error* err) override;

  // Whether anything would have changed on the disk.
  bool changed() const { return changed_; }

 private:
  friend class OverlayReader;
  friend class OverlayWriter;
  struct Node {
    Kind kind = Kind::kNone;  // kNone: removed
    std::vector<std::uint8_t> data;
  };
  const Node* Find(const std::string& path) const;
  static bool Fail(Error* err, const std::string& path, velmora::fs::Status status,
                   const char* why);
  std::map<std::string, Node> nodes_;
  std::set<std::string> writable_;  // read-only files whose attribute was cleared
  bool changed_ = false;
};

}  // namespace patchbuild
