// Choosing the form of a path that reaches the engine intact.
#include "engine/engine_paths.h"

namespace velmora {

bool SurvivesOemRoundTrip(std::string_view ansi, const ConvertFn& to_oem,
                          const ConvertFn& to_ansi) {
  return to_ansi(to_oem(ansi)) == ansi;
}

std::optional<std::string> EnginePathForm(std::string_view path, bool exact,
                                          const SurvivesFn& survives,
                                          const ShortFormFn& short_form) {
  // An inexact path is never tried, since surviving the round trip would only prove that the
  // already altered name is stable.
  if (exact && survives(path)) return std::string(path);
  std::string short_path = short_form();
  // The comparison with `path` keeps an inexact name from coming back in as its own short form.
  if (!short_path.empty() && short_path != path && survives(short_path)) return short_path;
  return std::nullopt;
}

}  // namespace velmora
