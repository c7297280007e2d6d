// The engine's file operations on Windows, through the ANSI file API (paths are in the ANSI code
// page, as the engine converts its OEM command line before use). Below the root each directory on
// the way is opened with FILE_FLAG_OPEN_REPARSE_POINT and checked on its handle: a reparse point,
// or a handle whose final path is not the one asked for (a link was followed on the way), fails
// with kLink. The folders checked on the way stay held open (without delete sharing) while the
// root stays, so each is opened and checked once per run.
#pragma once

#include <memory>

#include "patchengine/core/engine.h"
#include "patchengine/core/filesystem.h"

namespace velmora::fs {

namespace win32 {
class HeldDirs;
struct Tree;
struct Facts;
}  // namespace win32

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem();
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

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
  bool MarkHidden(const std::string& path, Error* err) override;
  bool ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) override;
  std::unique_ptr<FileReader> OpenReader(const std::string& path, Error* err) override;
  std::unique_ptr<FileWriter> OpenWriter(const std::string& path, Error* err) override;

 private:
  // What was last found at a path by KindOf, FileSize, IsReadOnly or IsLink, kept for the next of
  // them on the same path (the planning asks three or four in a row) until anything is changed.
  struct Looked {
    bool valid = false;
    std::string path;
    Error error;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
  };

  win32::Tree tree() const;
  // One open (below the root) or one attribute query (elsewhere) for the questions about a path.
  bool Look(const std::string& path, win32::Facts* facts, Error* err);
  // Whatever was looked at may differ now.
  void Changed() { looked_->valid = false; }
  // Closes the held folders at `path` and below, before the engine moves or removes it.
  void Forget(const std::string& path);

  std::string root_;         // as the engine names it
  std::string final_root_;   // where it really is ("C:\...", "\\server\share\...")
  std::string volume_name_;  // its name on its volume ("\..."), for the cheap check below it
  void* root_handle_ = reinterpret_cast<void*>(-1);              // held open while it is the root
  std::unique_ptr<win32::HeldDirs> held_;                        // the checked folders below it
  std::shared_ptr<Looked> looked_ = std::make_shared<Looked>();  // writers forget it as well
};

// PATH's directories, the fixed and network drive roots, the current directory, and the starter
// of a second thread.
engine::SearchPlaces Win32SearchPlaces();
// A Windows thread for the engine's work beside its own (worker_win32.cpp).
std::unique_ptr<engine::Worker> StartWin32Thread(engine::WorkerTask task, void* context) noexcept;

}  // namespace velmora::fs
