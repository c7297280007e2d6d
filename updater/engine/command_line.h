// The switch string that carries a run's settings to the engine, built from explicit inputs so
// that the rules run in native tests. The string has no length cap: two full paths and every
// switch fit, and no quoted name is ever cut.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

struct EngineSwitchInputs {
  std::string_view own_path;           // ANSI
  std::string_view located_directory;  // ANSI; empty when nothing was located
  std::string_view extra_switch_r;
  std::string_view options_not_passed;  // lower case
  std::span<const int> option_values;   // one per letter of "bceipstum"
  std::span<const int> option_inverted;
  std::string_view drive_list;
  std::string_view drive_search;
  std::string_view reboot_mode;  // upper case
  std::string_view no_delay_copy;
};

// Returns the ANSI text converted to the OEM code page (same length).
using ToOemFn = std::function<std::string(std::string_view)>;

std::string AppendEngineSwitches(const EngineSwitchInputs& in, const ToOemFn& to_oem);

// The updater's own command line for this run, from its settings (Windows side).
std::string BuildEngineCommandLine();
