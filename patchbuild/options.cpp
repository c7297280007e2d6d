#include "patchbuild/options.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "patchbuild/cli.h"

namespace patchbuild {

OptionReader::OptionReader(std::string command, int argc, char** argv, const char* short_opts,
                           const option* long_opts)
    : command_(std::move(command)),
      argc_(argc),
      argv_(argv),
      short_opts_(std::string(":") + short_opts),  // ':' first: missing arguments come back as ':'
      long_opts_(long_opts) {
  optind = 0;  // 0 makes getopt start afresh (commands may run more than once in a process)
  opterr = 0;
}

int OptionReader::Next() {
  const int c = getopt_long(argc_, argv_, short_opts_.c_str(), long_opts_, nullptr);
  if (c == '?' || c == ':') {
    // The option just read stands right before optind (getopt has moved past it).
    std::string given = optind > 0 && optind <= argc_ ? argv_[optind - 1] : "";
    given = given.substr(0, given.find('='));
    const bool short_opt = optopt > 0 && optopt < 128 && std::isalnum(optopt);
    const std::string name = short_opt ? std::string("-") + char(optopt) : given;
    UsageError(command_, c == ':' ? "option " + name + " needs a value" : "unknown option " + name);
    return '?';
  }
  return c;
}

bool OptionReader::CodepageArg(int* codepage) const {
  if (ParsePositive(arg(), codepage)) return true;
  UsageError(command_, "a code page is a number, not '" + std::string(arg()) + "'");
  return false;
}

bool ParsePositive(std::string_view text, int* value) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return false;
  *value = v;
  return true;
}

}  // namespace patchbuild
