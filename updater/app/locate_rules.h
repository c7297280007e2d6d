// The rules of locating the installed system that do not need a screen: how the configured file
// name is split into an initial directory and name, how the chosen path is cut to its directory,
// and the retry order of the locate dialog, with the dialog itself passed in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora::locate {

// The locate dialog's buffers hold at most this many characters (260 bytes with the NUL).
inline constexpr std::size_t kMaxPathText = 259;
// CommDlgExtendedError's answer for a file name or initial directory the dialog cannot use.
inline constexpr unsigned long kInvalidFileNameError = 0x3002;

// The directory of `path`, given the dialog's file-name offset: without the trailing backslash,
// except in a drive root ("C:\"), which keeps it.
std::string DirectoryOfChosenFile(std::string_view path, unsigned offset);

struct InitialName {
  bool has_directory = false;
  std::string directory;  // without the last backslash
  std::string file;
};
// Splits at the last backslash; without one the whole text is the file name.
InitialName SplitInitialName(std::string_view name);

struct DialogOutcome {
  bool picked = false;
  std::string path;         // the chosen full path when picked
  unsigned offset = 0;      // the file name's offset in `path`
  unsigned long error = 0;  // the extended error when not picked (0: cancelled)
};

// Shows the open-file dialog once. `initial_directory` is null for none; `file_buffer` holds the
// initial file name and may be changed by the dialog.
using ShowFileDialog =
    std::function<DialogOutcome(const std::string* initial_directory, std::string& file_buffer)>;

// The locate step: at most three showings (as configured, without the initial directory, with the
// name "file"), retrying only on the invalid-name error. True with `directory` filled when the user
// picked a file; false when the run must end.
bool RunLocateTries(std::string_view locate_file_name, const ShowFileDialog& show,
                    std::string* directory);

}  // namespace velmora::locate
