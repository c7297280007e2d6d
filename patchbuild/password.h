// The password of a protected patch comes from a file or standard input, never from the command
// line (where other users and shell histories would see it). It is held only in memory and wiped
// when no longer needed.
#pragma once

#include <string>

#include "patchbuild/oem_text.h"

namespace patchbuild {

// A string that overwrites its bytes when it goes away.
class SecretString {
 public:
  SecretString() = default;
  ~SecretString();
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  std::string& value() { return value_; }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// Reads the first line of `path` ("-": standard input) without its line end and converts it from
// UTF-8 to the ANSI code page, in which the updater's password dialog hands over what the user
// types.
bool ReadPassword(const std::string& path, OemConverter& ansi, SecretString* password,
                  std::string* err);

}  // namespace patchbuild
