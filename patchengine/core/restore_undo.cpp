// The restore of the version kept by an apply with "-UNDO" (the build tool's `undo`): the kept
// originals go back through a journal of their own, like an apply. A file of its own, so that the
// engine library, which never restores, does not carry it.
#include <exception>
#include <new>

#include "patchengine/core/run.h"

namespace velmora::engine {

using detail::FirstLink;
using detail::LinkInJournal;
using detail::TidyRestored;
using patch::Result;

namespace {

Result RestoreKept(const std::string& target_dir, Messenger& messenger, fs::FileSystem& f) {
  std::string ignored;
  auto say = [&](std::int32_t id, std::string text) {
    Message m;
    m.id = id;
    m.text = std::move(text);
    return messenger.Send(m, &ignored);
  };
  fs::Error err;
  std::string what;
  // As in an apply: the folder is resolved once, and nothing below it follows a link.
  if (!f.SetRoot(target_dir, &err)) {
    say(kMsgError, "The folder " + target_dir + " cannot be opened: " + err.message);
    return Result::kSystemNotFound;
  }
  // An interrupted apply or restore is put right first; a restore that was cut off is finished
  // by that and only needs its kept version tidied away.
  if (f.KindOf(f.Join(target_dir, kJournalName)) != fs::Kind::kNone) {
    Journal j;
    if (!LoadJournal(f, target_dir, &j, &what) ||
        !(what = LinkInJournal(f, target_dir, j)).empty() ||
        !(j.phase == Phase::kDone ? Complete(f, target_dir, j, &what)
                                  : RollBack(f, target_dir, j, &what))) {
      say(kMsgError, "An unfinished update in " + target_dir + " cannot be put right: " + what);
      return Result::kRollbackFailed;
    }
    if (j.restore) {
      TidyRestored(f, target_dir, j.StoreName());
      say(kMsgInfo, "The earlier version was restored in " + target_dir + ".");
      return Result::kOk;
    }
  }
  const std::string undo_root = f.Join(target_dir, kUndoDir);
  const std::string list_path = f.Join(undo_root, "latest");
  std::vector<std::uint8_t> bytes;
  if (f.KindOf(list_path) != fs::Kind::kFile || !f.ReadFile(list_path, &bytes, &err)) {
    TidyRestored(f, target_dir, "");  // stores a cut-off tidy-up left unlisted
    say(kMsgError, "No earlier version is kept in " + target_dir + ".");
    return Result::kSystemNotFound;
  }
  std::string list(bytes.begin(), bytes.end());
  while (!list.empty() && list.back() == '\n') list.pop_back();
  const std::size_t nl = list.rfind('\n');
  const std::string id = list.substr(nl == std::string::npos ? 0 : nl + 1);
  list.resize(nl == std::string::npos ? 0 : nl + 1);
  if (id.size() != 16 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
    say(kMsgError, "The list of kept versions in " + target_dir + " is damaged.");
    return Result::kCorrupt;
  }
  const std::string store_rel = std::string(kUndoDir) + "/" + id;
  // Every place the restore touches is looked at before anything moves: a kept original that is a
  // link would be taken for a missing one (and the restore called done with it left out), and a
  // link met half-way would stop a restore that has already begun.
  std::string link = f.KindOf(f.Join(target_dir, store_rel)) == fs::Kind::kLink
                         ? FirstLink(f, target_dir, store_rel)
                         : std::string();
  Journal saved;
  if (link.empty() && !LoadJournal(f, f.Join(target_dir, store_rel), &saved, &what)) {
    say(kMsgError, "The kept version in " + target_dir + " cannot be read: " + what);
    return Result::kCorrupt;
  }
  if (link.empty()) link = LinkInJournal(f, target_dir, saved);
  for (const JournalItem& item : saved.items)
    if (link.empty() &&
        f.KindOf(f.Join(target_dir, store_rel + "/" + item.path)) == fs::Kind::kLink)
      link = FirstLink(f, target_dir, store_rel + "/" + item.path);
  if (!link.empty()) {
    say(kMsgError, "The earlier version in " + target_dir + " was not restored: " + link +
                       " is a link or reparse point, which the restore does not follow. Nothing "
                       "was changed.");
    return Result::kLinkFound;
  }
  // The restore is journalled as a commit in progress whose originals lie in the store: the
  // ordinary rollback then moves them back into place and removes the added files. Cut off at any
  // point, the next apply's rollback (or the next restore) finishes it the same way.
  Journal restore = saved;
  restore.phase = Phase::kCommit;
  restore.undo = restore.backup = false;
  restore.restore = true;
  restore.work = store_rel;
  restore.items.clear();
  for (const JournalItem& item : saved.items) {
    if (item.kind == ItemKind::kDeferred) {
      if (!say(kMsgWarning, "The file " + detail::ShownPath(item.path) +
                                " was replaced at a restart; its earlier version was not kept."))
        return Result::kStopped;
      continue;
    }
    if (item.kind == ItemKind::kReplaced || item.kind == ItemKind::kDeleted) {
      if (f.KindOf(AsidePath(f, target_dir, restore, item.path)) != fs::Kind::kFile) {
        say(kMsgWarning, "The earlier version of " + detail::ShownPath(item.path) + " is missing.");
        continue;
      }
      if (item.kind == ItemKind::kDeleted && item.path.find('/') != std::string::npos &&
          !MakeDirs(f, target_dir, item.path.substr(0, item.path.rfind('/')), &err)) {
        say(kMsgError, "The earlier version cannot be restored: " + err.message);
        return Result::kWriteFailed;
      }
    }
    restore.items.push_back(item);
  }
  if (!SaveJournal(f, target_dir, restore, &err) || !RollBack(f, target_dir, restore, &what)) {
    say(kMsgError, "The earlier version could not be restored completely (" +
                       (what.empty() ? err.message : what) + "). Run the update again.");
    return Result::kRollbackFailed;
  }
  if (!TidyRestored(f, target_dir, id))
    say(kMsgWarning, "The kept version was restored but not tidied away.");
  say(kMsgInfo, "The earlier version was restored in " + target_dir + ".");
  return Result::kOk;
}

}  // namespace

// An exception (running out of memory, in practice) ends the restore where it happened: its
// journal, once written, makes the next restore or apply finish it, and the kept originals not yet
// moved are still in their store.
Result RestoreUndo(const std::string& target_dir, Messenger& messenger, fs::FileSystem& f) {
  bool out_of_memory = false;
  try {
    return RestoreKept(target_dir, messenger, f);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::exception&) {
  }
  try {
    Message m;
    m.id = kMsgError;
    m.text = out_of_memory ? "There is not enough memory to restore the earlier version. Run the "
                             "restore again to finish it."
                           : "An internal error stopped the restore of the earlier version. Run "
                             "the restore again to finish it.";
    std::string ignored;
    messenger.Send(m, &ignored);
  } catch (...) {
    // Nothing more can be said; the result still tells.
  }
  return Result::kInternal;
}

}  // namespace velmora::engine
