// The forms in which the run's two paths (the program's own file and the located directory) go on
// the engine's command line. The line is in the OEM code page and the engine turns it back into
// ANSI, so a name with a character the OEM code page lacks would reach it as another name (for
// the own path: no patch file at all). Such a path goes as its short (8.3) form instead, whose
// characters survive; a path that has neither cannot be passed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Converts a text between the two code pages (same length).
using ConvertFn = std::function<std::string(std::string_view)>;
// Whether a path form reaches the engine as itself.
using SurvivesFn = std::function<bool(std::string_view)>;
// The path's short form, or "" when there is none.
using ShortFormFn = std::function<std::string()>;

// Whether `ansi` converted to OEM and back is `ansi` again.
bool SurvivesOemRoundTrip(std::string_view ansi, const ConvertFn& to_oem, const ConvertFn& to_ansi);

// `path` when it survives; else its short form when there is one that differs from it (with short
// names off, Windows hands the long name back) and survives; nullopt when neither. `exact` is
// false when `path` is already a lossy ANSI rendering of the real name (a character the ANSI code
// page lacks): it then never goes as it is.
std::optional<std::string> EnginePathForm(std::string_view path, bool exact,
                                          const SurvivesFn& survives,
                                          const ShortFormFn& short_form);

}  // namespace velmora

// Windows side. The engine's forms of OwnPath and LocatedDirectory, taken once each; the command
// line carries these, while the dialogs show the paths as they are.
extern std::string EngineOwnPath;
extern std::string EngineLocatedDirectory;
// Each tells the user and ends the run with kExitPathNotPassable when its path has no form that
// can be passed.
void TakeEngineOwnPath();
void TakeEngineLocatedDirectory();
