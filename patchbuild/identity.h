// The product's identity in an update executable, from two sections of the configuration file:
// [version], the executable's own version resource and icon as Explorer shows them, and [status],
// the two title lines of the status box, which travel in the patch data. Without them the update
// would show the user our name and a hash instead of the vendor's product.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patchbuild/config_ini.h"
#include "patchbuild/identity_icon.h"
#include "patchbuild/oem_text.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {

struct Identity {
  // [version]: each key that the file names, as UTF-8.
  bool has_version = false;
  std::optional<std::string> company, product, description, file_version, product_version,
      copyright;
  std::optional<std::string> icon_path;  // as resolved against the configuration file's folder
  std::vector<icon::Image> icon_images;  // read from icon_path
  // [status]
  std::optional<std::string> title_line1, title_line2;
};

// True for the sections read here; the [config] reader leaves them alone.
bool IsIdentitySection(std::string_view section);

// Reads [version] and [status] from the configuration text `ini` (other sections are skipped);
// `ini_path` names errors and is where Icon is looked for ("-": the current folder). The icon file
// is read and checked here, so that a bad one fails before any work.
bool ParseIdentity(std::string_view ini, const std::string& ini_path, Identity* out,
                   std::string* err);

// The whole configuration file, read once (a "-" path, standard input, cannot be read twice):
// the [config] texts with their warnings, and [version] and [status]. An empty path leaves the
// template's texts and no identity.
struct Configuration {
  ConfigTexts texts;
  Identity identity;
  std::vector<std::string> warnings;
};
bool ReadConfiguration(const std::string& path, OemConverter& oem, Configuration* out,
                       std::string* err);

// A copy of `templ` with the version resource and icon that `id` names. OriginalFilename and
// InternalName become the file name of `output_path`. Without a [version] section the copy is
// byte for byte the template.
bool ApplyIdentity(const Identity& id, std::span<const std::uint8_t> templ,
                   const std::string& templ_name, const std::string& output_path,
                   std::vector<std::uint8_t>* out, std::string* err);

// The title lines of [status] as the patch data carries them, in the users' ANSI code page.
bool IdentityMetadata(const Identity& id, OemConverter& ansi, velmora::patch::Metadata* out,
                      std::string* err);

// The status box shows title lines only when the engine is told to send them: refuses title lines
// that the configuration block of `filled` (the filled template) would have the updater turn off
// ("/nom", the m option neither on nor left off the command line).
bool CheckTitleLinesSent(const velmora::patch::Metadata& m, std::span<const std::uint8_t> filled,
                         std::string* err);

// What `show` reports: the [version] keys of the executable `exe` and the [status] keys of its
// patch data `data`, as (key, UTF-8 value) pairs, and the same printed as configuration file
// sections, so that the output reads back.
using IdentityFields = std::vector<std::pair<std::string, std::string>>;
IdentityFields VersionFields(std::span<const std::uint8_t> exe, std::string* note);
IdentityFields StatusFields(std::span<const std::uint8_t> data, int ansi_codepage,
                            std::string* note);
void PrintIdentity(std::span<const std::uint8_t> exe, std::span<const std::uint8_t> data,
                   int ansi_codepage, std::FILE* out);

}  // namespace patchbuild
