// The configuration block's storage in the updater's initialised data, and the start-up parse that
// converts it with the system's code pages and colours.
#include <windows.h>

#include "config/block_parse.h"
#include "config/config.h"
#include "config/template_block.h"

namespace {
// The one place in the program that holds the marker: fillers find the block as its first
// occurrence in the file. constinit keeps it a single object of initialised data.
constinit std::array<char, velmora::kBlockAreaSize> ConfigBlock = MakeTemplateBlock("DKNJ");
}  // namespace

bool ParseConfigBlock() {
  BlockServices services;
  services.oem_to_ansi = [](char* text, std::size_t length) {
    OemToCharBuffA(text, text, static_cast<DWORD>(length));
  };
  services.system_colour = [] {
    return static_cast<std::uint32_t>(GetSysColor(COLOR_APPWORKSPACE));
  };
  return InstallConfigBlock(ConfigBlock, services);
}
