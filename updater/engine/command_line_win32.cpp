// Gathers the run's settings for the engine's switch string and converts its names to OEM.
#include <windows.h>

#include "config/config.h"
#include "engine/command_line.h"
#include "engine/engine_paths.h"
#include "ui/confirm_dialog.h"

using velmora::ConfigSlot;

// Call this after the block is parsed and the engine paths are taken, as RunSteps does. The inputs
// are views of global buffers, not copies, which is enough because the string is finished before
// this returns.
std::string BuildEngineCommandLine() {
  EngineSwitchInputs in;
  in.own_path = EngineOwnPath;
  in.located_directory = EngineLocatedDirectory;
  in.extra_switch_r = Slot(ConfigSlot::ExtraSwitchR);
  in.options_not_passed = Slot(ConfigSlot::OptionsNotPassed);
  in.option_values = OptionValue;
  in.option_inverted = OptionInverted;
  in.drive_list = DriveList;
  in.drive_search = Slot(ConfigSlot::DriveSearch);
  in.reboot_mode = Slot(ConfigSlot::RebootMode);
  in.no_delay_copy = Slot(ConfigSlot::NoDelayCopy);
  return AppendEngineSwitches(in, [](std::string_view ansi) {
    std::string oem(ansi);
    // Converts in place: the OEM text has one byte for each ANSI byte, so the size stays right.
    if (!oem.empty()) CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
    return oem;
  });
}
