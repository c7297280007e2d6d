// The engine's file operations on a POSIX system, for the build tool's native apply.
#pragma once

#include "patchengine/core/engine.h"
#include "patchengine/core/filesystem.h"

namespace velmora::fs {

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  bool SetRoot(const std::string& dir, Error* err) override;
  bool IsLink(const std::string& path) override;
  std::string Join(std::string_view dir, std::string_view relative) const override;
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
  bool ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) override;
  std::unique_ptr<FileReader> OpenReader(const std::string& path, Error* err) override;
  std::unique_ptr<FileWriter> OpenWriter(const std::string& path, Error* err) override;

 private:
  friend class PosixReader;
  friend class PosixWriter;
  // Opens `path` as every operation reaches it (below the root without following a link); -1
  // with `err` set on failure.
  int OpenBelow(const std::string& path, int flags, Error* err);
  static bool FailWith(Error* err, const std::string& path, int errno_value);
  std::string root_;  // as the engine names it, without a trailing '/' (except "/" itself)
  int root_fd_ = -1;
};

// PATH's directories and "/" as the only root.
engine::SearchPlaces PosixSearchPlaces();

}  // namespace velmora::fs
