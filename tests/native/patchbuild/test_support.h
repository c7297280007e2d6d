// Shared by the build tool's tests: a small stand-in updater template (MZ header, a configuration
// block holding the template's default texts, some bytes behind it) and scratch folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config_slots.h"

namespace pbtest {

// Default texts as the real template holds them (raw OEM bytes).
std::vector<std::string> DefaultSlotTexts();
// A template with the block at `block_offset`.
std::vector<std::uint8_t> MakeTemplate(std::size_t block_offset = 200);

// A fresh, empty folder for one test.
std::filesystem::path ScratchDir(const std::string& name);

std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::string& bytes);
inline void WriteAll(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  WriteAll(p, std::string(bytes.begin(), bytes.end()));
}

// Runs a command function as main would run it, with argv built from `args` (args[0] is the
// command name); standard error is captured into `*stderr_text` when given.
int RunCommand(int (*cmd)(int, char**), std::vector<std::string> args,
               std::string* stderr_text = nullptr);

// The same with standard output caught through `file`: what it printed, then what went to standard
// error.
std::string StdoutOf(int (*cmd)(int, char**), const std::vector<std::string>& args, int* rc,
                     const std::filesystem::path& file);

}  // namespace pbtest
