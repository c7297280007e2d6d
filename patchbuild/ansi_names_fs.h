// The engine names files in the ANSI code page of the users' Windows, as the patch stores them; a
// tree on this machine names them in UTF-8. This file system stands between the two for the native
// apply, verify and undo, so that `caf\xE9.txt` in the patch is `café.txt` on the disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/filesystem.h"

namespace patchbuild {

// Conversions between one code page and UTF-8, strict in both directions.
class CodepageNames {
 public:
  explicit CodepageNames(int codepage);
  ~CodepageNames();
  CodepageNames(const CodepageNames&) = delete;
  CodepageNames& operator=(const CodepageNames&) = delete;

  bool ok() const { return to_utf8_ != nullptr && from_utf8_ != nullptr; }
  // False when `in` holds bytes (or characters) that the other side has no form for.
  bool ToUtf8(std::string_view ansi, std::string* out) const;
  bool FromUtf8(std::string_view utf8, std::string* out) const;
  // A text of the engine as UTF-8 for a terminal or JSON. Its texts mix the code page (names from
  // the patch) with UTF-8 (the folder named on the command line, paths in the file system's
  // reasons): what reads as UTF-8 is kept, the rest is converted, and a byte the code page has no
  // character for becomes U+FFFD.
  std::string TextToUtf8(std::string_view text) const;

 private:
  void* to_utf8_ = nullptr;  // iconv_t
  void* from_utf8_ = nullptr;
};

// Forwards every operation to `inner` (which sees UTF-8 paths only). Join converts the relative
// part, which comes from the patch, the journal or List; the folder it is joined to is a full path
// already in the disk's form. List gives the names in the code page and leaves out the names that
// the code page cannot hold: the users' Windows could not name those to the engine either.
class AnsiNamesFileSystem final : public velmora::fs::FileSystem {
 public:
  using Error = velmora::fs::Error;
  using Kind = velmora::fs::Kind;

  AnsiNamesFileSystem(velmora::fs::FileSystem& inner, const CodepageNames& names)
      : inner_(inner), names_(names) {}

  bool SetRoot(const std::string& dir, Error* err) override { return inner_.SetRoot(dir, err); }
  bool IsLink(const std::string& path) override { return inner_.IsLink(path); }
  std::string Join(std::string_view dir, std::string_view relative) const override;
  Kind KindOf(const std::string& path) override { return inner_.KindOf(path); }
  bool FileSize(const std::string& path, std::uint64_t* size, Error* err) override {
    return inner_.FileSize(path, size, err);
  }
  bool ReadAt(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out,
              Error* err) override {
    return inner_.ReadAt(path, offset, out, err);
  }
  bool WriteFile(const std::string& path, std::span<const std::uint8_t> data, Error* err) override {
    return inner_.WriteFile(path, data, err);
  }
  bool Rename(const std::string& from, const std::string& to, bool replace, Error* err) override {
    return inner_.Rename(from, to, replace, err);
  }
  bool RemoveFile(const std::string& path, Error* err) override {
    return inner_.RemoveFile(path, err);
  }
  bool MakeDir(const std::string& path, Error* err) override { return inner_.MakeDir(path, err); }
  bool RemoveDir(const std::string& path, Error* err) override {
    return inner_.RemoveDir(path, err);
  }
  bool List(const std::string& dir, std::vector<std::string>* names, Error* err) override;
  bool SetModTime(const std::string& path, std::int64_t unix_time, Error* err) override {
    return inner_.SetModTime(path, unix_time, err);
  }
  bool IsReadOnly(const std::string& path) override { return inner_.IsReadOnly(path); }
  bool ClearReadOnly(const std::string& path, Error* err) override {
    return inner_.ClearReadOnly(path, err);
  }
  bool MarkHidden(const std::string& path, Error* err) override {
    return inner_.MarkHidden(path, err);
  }
  bool ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) override {
    return inner_.ReplaceAtRestart(from, to, err);
  }
  std::unique_ptr<velmora::fs::FileReader> OpenReader(const std::string& path,
                                                      Error* err) override {
    return inner_.OpenReader(path, err);
  }
  std::unique_ptr<velmora::fs::FileWriter> OpenWriter(const std::string& path,
                                                      Error* err) override {
    return inner_.OpenWriter(path, err);
  }

 private:
  velmora::fs::FileSystem& inner_;
  const CodepageNames& names_;
};

}  // namespace patchbuild
