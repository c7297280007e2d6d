// The patch engine's work, independent of where it runs: reading its command line, finding the
// patch data and the system to update, and applying the patch with verification, a journal and
// rollback. It talks to its caller only through a Messenger (the message ids and answers of the
// updater's engine callback) and touches files only through a FileSystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/errors.h"
#include "patchengine/core/filesystem.h"
#include "patchengine/core/worker.h"

namespace velmora::engine {

// Message ids of the engine callback.
enum MessageId : std::int32_t {
  kMsgInfo = 1,
  kMsgWarning = 2,
  kMsgDetail = 3,
  kMsgError = 4,
  kMsgFileProgress = 5,  // number: 0..32768 through the current file
  kMsgFileCount = 6,     // number: how many files follow; answer "COMBINE" joins each file's steps
  kMsgFileBegin = 7,     // text: the file's name
  kMsgFileEnd = 8,
  kMsgTitle = 12,     // text; the first one empty, as the question "ANSI?"
  kMsgPassword = 15,  // answer: the password
  kMsgBadPassword = 16,
  kMsgConfirmLocation = 19,  // text: what was found, text2: where; answer "Y..." or "N..."
  kMsgFindSystem = 20,       // text: what is sought, text2: a file name to look for; answer: a dir
  kMsgIdle = 21,
  kMsgSearching = 22,
  kMsgRestartNeeded = 26,  // empty text
};

struct Message {
  std::int32_t id = 0;
  std::string text;
  std::string text2;
  std::int32_t number = 0;
};

class Messenger {
 public:
  virtual ~Messenger() = default;
  // Delivers one message. False when the answer was null: the engine stops and undoes its work.
  // Otherwise `answer` receives the answer's text.
  virtual bool Send(const Message& message, std::string* answer) = 0;
};

// Where the search switches look, supplied by the platform.
struct SearchPlaces {
  std::vector<std::string> path_dirs;      // the directories of PATH
  std::vector<std::string> fixed_roots;    // roots of fixed drives ("C:\\")
  std::vector<std::string> network_roots;  // roots of network drives
  // Drive letter -> root, for "/d" with letters; empty when the platform has no drive letters.
  std::string (*root_of_letter)(char letter) = nullptr;
  std::string current_dir;  // base of the sub-directory search without a directory
  // How to start a second thread for hashing beside the rebuild; null: all on the calling thread.
  WorkerStarter start_worker = nullptr;
};

enum class DriveSearch { kNone, kLetters, kFixed, kFixedAndNetwork };
enum class InUseMode { kDelay, kDelayAndWarn, kError };  // default, "/w2", "/nod"

struct Options {
  bool from_executable = false;  // "/z"
  bool no_additional_disks = true;
  bool extra_r = false;  // "/r": read-only files may be replaced
  bool backup = false;
  bool confirm = false;
  bool error_file = false;  // detail texts (id 3) for every file
  bool ignore_missing = false;
  bool path_search = false;
  bool subdir_search = false;
  bool timezone_check = true;  // new files get the patch's recorded time
  bool undo = false;
  bool message = true;  // title texts
  DriveSearch drive_search = DriveSearch::kNone;
  std::string drive_letters;
  InUseMode in_use = InUseMode::kDelay;
  std::string patch_file;
  std::string target_dir;                  // empty: none named
  std::vector<std::string> missing_names;  // named parts that are neither file nor directory
};

// Reads the switch string. Existence of named parts is asked of `fs`.
bool ParseOptions(std::string_view command_line, fs::FileSystem& fs, Options* options,
                  std::string* err);

// Runs the whole apply described by `command_line`; the result is what the entry returns.
patch::Result RunEngine(std::string_view command_line, Messenger& messenger, fs::FileSystem& fs,
                        const SearchPlaces& places);

// Names the engine keeps beside the installed files.
inline constexpr std::string_view kJournalName = ".velmora-journal";
inline constexpr std::string_view kNewSuffix = ".vnew";
inline constexpr std::string_view kOldSuffix = ".vold";
inline constexpr std::string_view kBackupDir = ".velmora-backup";
inline constexpr std::string_view kUndoDir = ".velmora-undo";
// The working folder of an apply: staged new files under "new/" and moved-aside originals under
// "old/", each under its relative path (a second one, "-2" and so on, when the name is taken).
inline constexpr std::string_view kWorkDir = ".velmora-work";

// Puts back the previous version saved by an apply with "-UNDO" (the newest one saved), and
// removes that saved state. Messages go to `messenger` as during an apply.
patch::Result RestoreUndo(const std::string& target_dir, Messenger& messenger, fs::FileSystem& fs);

}  // namespace velmora::engine
