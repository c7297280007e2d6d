// Small helpers around getopt_long for the commands: one reader per command that reports unknown
// options and missing arguments in the tool's own words.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace patchbuild {

class OptionReader {
 public:
  OptionReader(std::string command, int argc, char** argv, const char* short_opts,
               const option* long_opts);
  // The next option's code, '?' after reporting a wrong option (the caller returns kExitUsage),
  // or -1 at the end.
  int Next();
  const char* arg() const { return optarg; }
  // The current option's argument as a code page number; false after reporting a wrong one (the
  // caller returns kExitUsage).
  bool CodepageArg(int* codepage) const;
  bool HasOperands() const { return optind < argc_; }
  std::string FirstOperand() const { return argv_[optind]; }
  // The operands left after the options.
  std::span<char*> Operands() const {
    return {argv_ + optind, static_cast<std::size_t>(argc_ - optind)};
  }

 private:
  std::string command_;
  int argc_;
  char** argv_;
  std::string short_opts_;
  const option* long_opts_;
};

// A whole decimal number above 0 (code pages, job counts, sizes).
bool ParsePositive(std::string_view text, int* value);

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace patchbuild
