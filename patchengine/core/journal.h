// The apply journal: a small text file in the target directory that names the phase of an apply,
// the engine's working folder and every file and directory it touches. With it, a run that was cut
// off can be undone (or, once the new version was completely in place, finished) by the next run,
// and a run with "-UNDO" leaves what a later restore needs. Undoing and finishing touch nothing
// but what the journal names: the user's own files beside the installed ones are never looked at.
#pragma once

#include <string>
#include <vector>

#include "patchengine/core/filesystem.h"

namespace velmora::engine {

enum class Phase {
  kStage,   // new files are being built beside their targets; nothing installed changed
  kCommit,  // originals are moved aside and new files moved in
  kDone,    // the new version is in place; originals are being removed or stored
};

enum class ItemKind {
  kMadeDir,     // a directory the apply created
  kAdded,       // a file that did not exist before
  kReplaced,    // a file whose original is moved aside (see AsidePath)
  kDeleted,     // a file that is removed (its original moved aside)
  kDeferred,    // a file in use, replaced or removed at the next restart
  kRemovedDir,  // a directory removed, when empty, once the new version is in place
};

struct JournalItem {
  ItemKind kind;
  std::string path;  // relative, '/'-separated
};

struct Journal {
  Phase phase = Phase::kStage;
  std::string patch_digest;  // hex
  bool backup = false;
  bool undo = false;
  bool restore = false;  // written by a restore of kept originals, not by an apply
  // The apply's working folder (relative to the target directory), which it creates after the
  // journal names it and in which it alone writes; for a restore, the store of kept originals
  // the files come back from. Empty in a journal of an earlier engine, which kept its staged and
  // moved-aside files beside their targets as "name.vnew" and "name.vold".
  std::string work;
  std::vector<JournalItem> items;

  void Mark(const std::string& path, ItemKind kind) {
    for (auto& i : items)
      if (i.path == path) i.kind = kind;
  }
  // Name of the folder (under the backup or undo folder) that keeps this apply's originals.
  std::string StoreName() const { return patch_digest.substr(0, 16); }
};

// Where the run of `j` keeps the new content of `relative` until it is moved in (empty for a
// restore, which stages nothing) and where it moves the original aside.
std::string StagedPath(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                       const std::string& relative);
std::string AsidePath(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                      const std::string& relative);
// A name for the working folder of a new apply in `dir`: the first of ".velmora-work",
// ".velmora-work-2", ... that nothing in `dir` has; empty when all are taken.
std::string ChooseWorkFolder(fs::FileSystem& fs, const std::string& dir);
// Removes the folders of the working folder that are empty (deepest first), the working folder
// last; what is not empty (a file that waits for a restart) stays.
bool TidyWorkFolder(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                    std::string* what);

// Written to a temporary name and moved over the journal in one step.
bool SaveJournal(fs::FileSystem& fs, const std::string& dir, const Journal& j, fs::Error* err);
bool LoadJournal(fs::FileSystem& fs, const std::string& dir, Journal* j, std::string* what);
bool ParseJournal(std::string_view text, Journal* j, std::string* what);
std::string FormatJournal(const Journal& j);

// Puts the directory back as it was before the apply and removes the journal. Safe to repeat
// after it was itself cut off.
bool RollBack(fs::FileSystem& fs, const std::string& dir, const Journal& j, std::string* what);
// Removes (or stores, with backup or undo) the originals and removes the journal. Safe to repeat.
bool Complete(fs::FileSystem& fs, const std::string& dir, const Journal& j, std::string* what);

// Writes a small file so that it is either wholly old or wholly new after a crash: to a
// temporary name beside it first, then moved over it in one step.
bool WriteAtomically(fs::FileSystem& fs, const std::string& path, std::string_view text,
                     fs::Error* err);

// Creates `relative` and its missing parents under `dir`.
bool MakeDirs(fs::FileSystem& fs, const std::string& dir, const std::string& relative,
              fs::Error* err);

}  // namespace velmora::engine
