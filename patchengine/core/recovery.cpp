// Putting right what an earlier run left: an interrupted apply undone (or a finished one
// completed) from its journal before a new run starts. The restore of the version kept by an apply
// with "-UNDO" is in restore_undo.cpp.
#include <exception>
#include <new>

#include "patchengine/core/run.h"

namespace velmora::engine::detail {

std::string LinkInJournal(fs::FileSystem& f, const std::string& dir, const Journal& j) {
  for (const std::string_view store : {kBackupDir, kUndoDir})
    if ((store == kBackupDir ? j.backup : j.undo) &&
        f.KindOf(f.Join(dir, store)) == fs::Kind::kLink)
      return f.Join(dir, store);
  if (!j.work.empty() && f.KindOf(f.Join(dir, j.work)) == fs::Kind::kLink)
    return FirstLink(f, dir, j.work);
  for (const JournalItem& item : j.items) {
    // The file itself and where the journal's run keeps its staged copy and its original.
    std::vector<std::string> names = {item.path};
    if (j.work.empty())
      names.insert(names.end(),
                   {item.path + std::string(kNewSuffix), item.path + std::string(kOldSuffix)});
    else if (j.restore)
      names.push_back(j.work + "/" + item.path);
    else
      names.insert(names.end(), {j.work + "/new/" + item.path, j.work + "/old/" + item.path});
    for (const std::string& n : names)
      if (f.KindOf(f.Join(dir, n)) == fs::Kind::kLink) return FirstLink(f, dir, n);
  }
  return {};
}

Result Run::Recover(const std::string& dir) {
  Journal j;
  fs::Error err;
  const std::string path = fs_.Join(dir, kJournalName);
  const fs::Kind journal_kind = fs_.KindOf(path);
  if (journal_kind == fs::Kind::kNone) return Result::kOk;
  ReleaseAll();  // the files it puts back must not be held open, and may change
  std::string what;
  // A journal is only a file in the folder, which others may write: one that leads through a
  // link is refused and left alone, so that putting it right never changes anything outside.
  const bool loaded = journal_kind != fs::Kind::kLink && LoadJournal(fs_, dir, &j, &what);
  const std::string link = journal_kind == fs::Kind::kLink ? path
                           : loaded                        ? LinkInJournal(fs_, dir, j)
                                                           : std::string();
  if (!link.empty())
    return Fail(Result::kLinkFound, "An earlier update left a journal in " + dir +
                                        " that leads through a link or reparse point: " + link +
                                        ". It was not followed, and nothing was changed.");
  if (!loaded)
    return Fail(Result::kRollbackFailed,
                "An earlier update left a journal in " + dir + " that cannot be read: " + what);
  if (j.phase == Phase::kDone) {
    if (!Complete(fs_, dir, j, &what))
      return Fail(Result::kRollbackFailed,
                  "An earlier update in " + dir + " could not be completed: " + what);
    if (!Text(kMsgInfo, "An earlier update in " + dir + " was completed.")) return Stopped();
  } else {
    if (!RollBack(fs_, dir, j, &what))
      return Fail(Result::kRollbackFailed,
                  "An interrupted update in " + dir + " could not be undone: " + what);
    if (j.restore) {
      // The interrupted run was a restore of kept originals; rolling it back finished it.
      TidyRestored(fs_, dir, j.StoreName());
      if (!Text(kMsgInfo, "An interrupted restore in " + dir + " was finished.")) return Stopped();
      return Result::kOk;
    }
    if (!Text(kMsgInfo, "An interrupted update in " + dir + " was undone.")) return Stopped();
  }
  return Result::kOk;
}

bool RemoveTree(fs::FileSystem& f, const std::string& path, fs::Error* err) {
  if (f.KindOf(path) == fs::Kind::kFile) return f.RemoveFile(path, err);
  std::vector<std::string> names;
  if (!f.List(path, &names, err)) return false;
  for (const std::string& n : names)
    if (!RemoveTree(f, f.Join(path, n), err)) return false;
  return f.RemoveDir(path, err);
}

// Removes a restored store and its line in the list of kept versions. The line goes first, in one
// step, so that a cut-off tidy-up never leaves a listed store half removed; stores that are no
// longer listed (such a cut-off left them) are removed as well.
bool TidyRestored(fs::FileSystem& f, const std::string& target_dir, const std::string& id) {
  fs::Error err;
  const std::string undo_root = f.Join(target_dir, kUndoDir);
  const std::string list_path = f.Join(undo_root, "latest");
  bool ok = true;
  std::string list;
  std::vector<std::uint8_t> bytes;
  if (f.KindOf(list_path) == fs::Kind::kFile && f.ReadFile(list_path, &bytes, &err)) {
    list.assign(bytes.begin(), bytes.end());
    const std::string line = id + "\n";
    if (list.size() >= line.size() && list.ends_with(line) &&
        (list.size() == line.size() || list[list.size() - line.size() - 1] == '\n'))
      list.resize(list.size() - line.size());
    ok = list.empty() ? f.RemoveFile(list_path, &err) : WriteAtomically(f, list_path, list, &err);
  }
  if (!ok) return false;
  std::vector<std::string> names;
  if (f.KindOf(undo_root) == fs::Kind::kDir && f.List(undo_root, &names, &err)) {
    for (const std::string& n : names) {
      const std::string path = f.Join(undo_root, n);
      if (n == "latest" || n == "latest.tmp" || f.KindOf(path) != fs::Kind::kDir) continue;
      if (list.find(n + "\n") != std::string::npos) continue;
      ok = RemoveTree(f, path, &err) && ok;
    }
  }
  if (f.KindOf(list_path) == fs::Kind::kNone && f.KindOf(undo_root) == fs::Kind::kDir)
    f.RemoveDir(undo_root, &err);
  return ok;
}

}  // namespace velmora::engine::detail
