// The apply journal: a small text file in the target directory that names the phase of an apply
// and every file and directory it touches. With it, a run that was cut off can be undone (or, once
// the new version was completely in place, finished) by the next run, and a run with "-UNDO" leaves
// what a later restore needs.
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
  kReplaced,    // a file whose original is moved to "name.vold"
  kDeleted,     // a file that is removed (its original moved to "name.vold")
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
  std::vector<JournalItem> items;

  void Mark(const std::string& path, ItemKind kind) {
    for (auto& i : items)
      if (i.path == path) i.kind = kind;
  }
  // Name of the folder (under the backup or undo folder) that keeps this apply's originals.
  std::string StoreName() const { return patch_digest.substr(0, 16); }
};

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
