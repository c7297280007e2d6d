// The vendor's configuration file: an INI file whose [config] section names slots of the updater's
// configuration block. Values are UTF-8 and may hold the escapes \n \r \t \\ and \xHH (a raw OEM
// byte); they come out as the OEM bytes that go into the block.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_slots.h"
#include "patchbuild/oem_text.h"

namespace patchbuild {

// One entry per slot: the OEM text the file gives it, or nothing when the file does not name it.
using ConfigTexts = std::array<std::optional<std::string>, velmora::kSlotCount>;

// Turns one value as written in the file into OEM bytes: UTF-8 runs are converted, escapes give
// their bytes directly.
bool DecodeConfigValue(std::string_view value, OemConverter& oem, std::string* out,
                       std::string* err);

// Parses the INI text `ini` and checks what its texts mean to the updater (config_check.h);
// errors and warnings name `file_name` and the line. Warnings go to `warnings` when given.
bool ParseConfigText(std::string_view ini, const std::string& file_name, OemConverter& oem,
                     ConfigTexts* out, std::string* err,
                     std::vector<std::string>* warnings = nullptr);

bool LoadConfigFile(const std::string& path, OemConverter& oem, ConfigTexts* out, std::string* err,
                    std::vector<std::string>* warnings = nullptr);

}  // namespace patchbuild
