// What a configuration file means to the updater, checked before it goes into a block. The
// updater itself checks nothing (a text that names no colour simply has no effect, any text at all
// switches a yes/no setting on), so a slip would only show on the users' screens. A text that
// breaks the updater is an error; one that would do nothing, or the opposite of what it reads
// like, is a warning.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_slots.h"
#include "patchbuild/config_ini.h"

namespace patchbuild {

// The line of the file that set each slot (0: not named).
using ConfigLines = std::array<int, velmora::kSlotCount>;

// Checks the texts that the file names. Errors and warnings begin with "file:line: ".
bool CheckConfigTexts(const ConfigTexts& texts, const ConfigLines& lines,
                      const std::string& file_name, std::vector<std::string>* warnings,
                      std::string* err);

// The name in `known` nearest to `name` (letters compared without regard to case), or empty when
// none is near enough to be what was meant.
std::string_view NearestName(std::string_view name, std::span<const std::string_view> known);

}  // namespace patchbuild
