// File reading and writing for the build tool. Every output is written to a temporary file beside
// its final name and renamed over it only when complete, so that a failed run leaves no partial
// output behind (and an earlier good output is not destroyed).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace patchbuild {

// Reads a whole file; a path of "-" reads standard input. Errors name the file.
bool ReadFile(const std::string& path, std::string* bytes, std::string* err);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path`.
  bool Open(const std::string& path, std::string* err);
  bool Write(std::span<const std::uint8_t> bytes, std::string* err);
  bool Write(std::string_view bytes, std::string* err);
  std::uint64_t size() const { return written_; }
  // Flushes, sets the mode (0755: the output is a program) and renames it to the final name.
  bool Commit(std::string* err);

 private:
  void Discard();
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

}  // namespace patchbuild
