// Filling a copy of the updater template: the configuration texts go into its block, the patch data
// and the trailer are appended behind it. `fill` does only this; `make` does it with the patch data
// it has just built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchbuild/config_ini.h"
#include "patchbuild/file_io.h"

namespace patchbuild {

// Checks the template and returns a copy of it whose block holds the template's texts with those
// that `config` names replaced. Errors name `template_name`.
bool FillTemplate(std::span<const std::uint8_t> templ, const std::string& template_name,
                  const ConfigTexts& config, std::vector<std::uint8_t>* filled, std::string* err);

// Writes `filled`, then the payload parts, then the trailer pointing at the first payload byte, to
// `out_path` (all or nothing), or to the already opened `out`, which is committed.
bool WritePatchExecutable(const std::vector<std::uint8_t>& filled,
                          std::span<const std::span<const std::uint8_t>> payload, OutputFile* out,
                          std::string* err);
bool WritePatchExecutable(const std::vector<std::uint8_t>& filled,
                          std::span<const std::span<const std::uint8_t>> payload,
                          const std::string& out_path, std::string* err);

}  // namespace patchbuild
