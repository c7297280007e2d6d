// Splitting, cutting and retrying for the locate and find dialogs.
#include "app/locate_rules.h"

#include <algorithm>

namespace velmora::locate {

std::string DirectoryOfChosenFile(std::string_view path, unsigned offset) {
  path = path.substr(0, path.find('\0'));
  std::size_t k = offset >= 1 ? offset - 1 : 0;
  // An offset past the text cannot come from a sound dialog; never read beyond the path.
  k = std::min(k, path.size());
  const bool keep_separator = offset <= 1 || (k >= 1 && path[k - 1] == ':');
  const std::size_t end = keep_separator ? std::min(k + 1, path.size()) : k;
  return std::string(path.substr(0, std::min(end, kMaxPathText)));
}

InitialName SplitInitialName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  name = name.substr(0, std::min(name.size(), kMaxPathText));
  InitialName out;
  const std::size_t cut = name.rfind('\\');
  if (cut == std::string_view::npos) {
    out.file = std::string(name);
    return out;
  }
  out.has_directory = true;
  out.directory = std::string(name.substr(0, cut));
  out.file = std::string(name.substr(cut + 1));
  return out;
}

bool RunLocateTries(std::string_view locate_file_name, const ShowFileDialog& show,
                    std::string* directory) {
  InitialName initial = SplitInitialName(locate_file_name);
  std::string file_buffer = initial.file;
  bool use_directory = initial.has_directory;
  // Each retry uses up one fallback, so a dialog that keeps failing is shown at most three times.
  bool tried_file = false;
  for (;;) {
    DialogOutcome outcome = show(use_directory ? &initial.directory : nullptr, file_buffer);
    if (outcome.picked) {
      *directory = DirectoryOfChosenFile(outcome.path, outcome.offset);
      return true;
    }
    if (outcome.error != kInvalidFileNameError) return false;
    if (use_directory) {
      use_directory = false;
    } else if (!tried_file && file_buffer != "file") {
      file_buffer = "file";
      tried_file = true;
    } else {
      return false;
    }
  }
}

}  // namespace velmora::locate
