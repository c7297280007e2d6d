// The file operations the engine needs, behind an interface, so that one apply core serves the
// Windows library (Win32 calls), the build tool's native apply (POSIX calls) and the unit tests (an
// in-memory tree that can fail or "crash" at any step). Paths handed in are full paths made with
// Join; each implementation decides its own separator.
//
// Below the installation folder (the root, see SetRoot) nothing follows a link: a symbolic link,
// a junction or any other reparse point found on the way to a path, or as the path itself, fails
// the operation with kLink. The check is made on what was opened, component by component, not on
// the path beforehand, so a link put in place while the engine runs is caught as well.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fs {

enum class Status {
  kOk,
  kNotFound,
  kInUse,         // another program holds the file open
  kAccessDenied,  // read-only file, missing rights
  kDiskFull,
  kExists,
  kNotEmpty,
  kUnsupported,  // e.g. replacement at restart on a system that has none
  kLink,  // a link or reparse point below the root, on the way to the path or the path itself
  kOther,
};

struct Error {
  Status status = Status::kOk;
  std::string message;  // names the path and the system's reason
};

// kLink: below the root, the path is a link or one of the directories on the way to it is.
enum class Kind { kNone, kFile, kDir, kLink };

// Whether an open file still holds what it held when it was opened.
enum class Sameness {
  kSame,     // certain: other writers were kept out, or nothing that a write changes has changed
  kUnknown,  // nothing shows a change, but one cannot be ruled out
  kChanged,  // certainly changed (or replaced, or gone)
};

// A file opened for reading at any position, for as long as the engine needs it. Where the
// platform allows (Windows), other programs cannot write it while it is open, so what was read
// and checked stays what the file holds.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual std::uint64_t Size() const = 0;
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) = 0;
  virtual Sameness Check() = 0;
  // The file will not be read for a while: a platform that cannot keep writers out anyway may
  // close what it holds (a later ReadAt opens the file again and fails if it is another file
  // by then). Where writers are kept out nothing is closed, as that is what keeps them out.
  virtual void Rest() {}
};

// A new file written in order. Destroyed without Finish, it is abandoned: closed and removed
// (it was created by this writer, so it is nobody else's).
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual bool Write(std::span<const std::uint8_t> data, Error* err) = 0;
  // Flushed to the disk and closed; the file stays.
  virtual bool Finish(Error* err) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Confines every later operation on `dir` and on the paths below it (`dir`, a separator, the
  // rest: what Join makes of it). `dir` is resolved here, once, to its final location; it may
  // itself be a link (a product kept behind a junction or a symbolic link is fine). Below it, each
  // directory on the way and the final name are opened without following links, and a link or
  // reparse point fails the operation with kLink and a message that names the path. A later call
  // moves the root; paths elsewhere (the patch file, the places searched) are handled as before.
  // Hard links are ordinary files and are not refused.
  virtual bool SetRoot(const std::string& dir, Error* err) = 0;
  // True when `path` itself is a link or reparse point (below the root: also when one is on the
  // way to it). The search for the system does not descend into one.
  virtual bool IsLink(const std::string& path) = 0;

  // `dir` joined with a '/'-separated relative path, in this system's form.
  virtual std::string Join(std::string_view dir, std::string_view relative) const = 0;
  virtual Kind KindOf(const std::string& path) = 0;
  virtual bool FileSize(const std::string& path, std::uint64_t* size, Error* err) = 0;
  virtual bool ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
                      Error* err) = 0;
  // Creates or truncates `path` and writes `data`, flushed to the disk before returning.
  virtual bool WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                         Error* err) = 0;
  // Moves `from` to `to`; `to` must not exist unless `replace` is set, in which case the move
  // replaces it in one step.
  virtual bool Rename(const std::string& from, const std::string& to, bool replace, Error* err) = 0;
  virtual bool RemoveFile(const std::string& path, Error* err) = 0;
  virtual bool MakeDir(const std::string& path, Error* err) = 0;
  virtual bool RemoveDir(const std::string& path, Error* err) = 0;  // kNotEmpty when not empty
  // Names (not paths) of the entries of a directory, without "." and "..".
  virtual bool List(const std::string& dir, std::vector<std::string>* names, Error* err) = 0;
  // Sets the modification time (Unix seconds, UTC).
  virtual bool SetModTime(const std::string& path, std::int64_t unix_time, Error* err) = 0;
  // Read-only attribute (or no write permission) of an existing file.
  virtual bool IsReadOnly(const std::string& path) = 0;
  virtual bool ClearReadOnly(const std::string& path, Error* err) = 0;
  // Moves `from` over `to` (or deletes `to` when `from` is empty) at the next restart.
  virtual bool ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) = 0;

  // Opens an existing file for reading (see FileReader).
  virtual std::unique_ptr<FileReader> OpenReader(const std::string& path, Error* err) = 0;
  // Creates `path`, which must not exist yet (kExists otherwise: nothing that is there is
  // ever truncated or replaced), for writing in order.
  virtual std::unique_ptr<FileWriter> OpenWriter(const std::string& path, Error* err) = 0;

  // Whole-file read through ReadAt.
  bool ReadFile(const std::string& path, std::vector<std::uint8_t>* data, Error* err);
};

}  // namespace velmora::fs
