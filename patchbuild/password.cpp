#include "patchbuild/password.h"

#include "patchbuild/file_io.h"
#include "patchengine/core/crypto.h"

namespace patchbuild {
namespace {

void WipeString(std::string* s) {
  if (!s->empty())
    velmora::crypto::Wipe(std::span(reinterpret_cast<std::uint8_t*>(s->data()), s->size()));
  s->clear();
}

}  // namespace

SecretString::~SecretString() {
  WipeString(&value_);
}

bool ReadPassword(const std::string& path, OemConverter& ansi, SecretString* password,
                  std::string* err) {
  SecretString raw;
  if (!ReadFile(path, &raw.value(), err)) return false;
  const std::string name = path == "-" ? "standard input" : path;
  std::string& text = raw.value();
  const auto nl = text.find('\n');
  // Cut in place: a copy would leave the secret in memory that nobody wipes.
  if (nl != std::string::npos) {
    velmora::crypto::Wipe(
        std::span(reinterpret_cast<std::uint8_t*>(text.data()) + nl, text.size() - nl));
    text.resize(nl);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    *err = name + ": the password is empty (it is the file's first line)";
    return false;
  }
  std::string why;
  password->value().reserve(text.size() * 2);
  if (!ansi.Convert(text, &password->value(), &why)) {
    WipeString(&password->value());
    // The reason would quote a character of the password; say only what is wrong.
    *err = name + ": the password holds a character that the ANSI code page " +
           std::to_string(ansi.codepage()) + " cannot hold";
    return false;
  }
  return true;
}

}  // namespace patchbuild
