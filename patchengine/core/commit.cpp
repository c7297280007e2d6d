// Committing and finishing: originals moved aside and new files moved in, all under the journal,
// then the originals removed or kept. Also the journal writes and the undo that puts a failed
// apply back from the journal.
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

bool Run::WriteJournal(Phase phase, fs::Error* err) {
  journal_.phase = phase;
  if (!journal_needed_) return true;
  if (!SaveJournal(fs_, target_, journal_, err)) return false;
  journal_saved_ = true;
  saved_phase_ = phase;
  return true;
}

// Puts everything back as the journal found it and removes the journal, and only then says why
// (after a stop, `text` is empty and nothing is said): the updater shows the error in a box that
// may stay up for long, and a program killed meanwhile must not leave the tree half changed.
Result Run::Abort(Result code, const std::string& text) {
  std::string what;
  if (journal_needed_ && !RollBack(fs_, target_, journal_, &what)) {
    if (!stopped_)
      Text(kMsgError, (text.empty() ? std::string() : text + "\n") +
                          "The update could not be undone completely (" + what +
                          "). Run the update again to finish undoing it.");
    return Result::kRollbackFailed;
  }
  journal_saved_ = false;
  return text.empty() ? code : Fail(code, text);
}

Result Run::Commit() {
  fs::Error err;
  if (!WriteJournal(Phase::kCommit, &err))
    return Abort(FromFsError(err, Result::kWriteFailed),
                 "The update cannot write in " + target_ + ": " + err.message);
  for (Step& s : steps_) {
    // Every move is a moment at which the user may still stop: poll each time.
    if (!Poll(true)) return Abort(Result::kStopped);
    const std::string staged = s.target + std::string(kNewSuffix);
    const std::string aside = s.target + std::string(kOldSuffix);
    if (s.clear_read_only && !fs_.ClearReadOnly(s.target, &err))
      return Abort(Result::kWriteFailed, "The file " + ShownPath(s.entry->path) +
                                             " cannot be made writable: " + err.message);
    switch (s.action) {
      case Action::kAdd:
        if (!fs_.Rename(staged, s.target, false, &err))
          return Abort(
              FromFsError(err, Result::kWriteFailed),
              "The file " + ShownPath(s.entry->path) + " cannot be put in place: " + err.message);
        break;
      case Action::kReplace:
      case Action::kDelete:
        if (!fs_.Rename(s.target, aside, true, &err)) {
          if (err.status == fs::Status::kInUse && opt_.in_use != InUseMode::kError) {
            s.deferred = true;  // replaced at the next restart, after everything else succeeded
            break;
          }
          if (err.status == fs::Status::kInUse)
            return Abort(Result::kFileInUse, "The file " + ShownPath(s.entry->path) +
                                                 " is in use by another program. Close it "
                                                 "and run the update again.");
          return Abort(
              FromFsError(err, Result::kWriteFailed),
              "The file " + ShownPath(s.entry->path) + " cannot be replaced: " + err.message);
        }
        if (s.action == Action::kReplace && !fs_.Rename(staged, s.target, false, &err))
          return Abort(
              FromFsError(err, Result::kWriteFailed),
              "The file " + ShownPath(s.entry->path) + " cannot be put in place: " + err.message);
        break;
      default:
        break;
    }
  }
  for (Step& s : steps_) {
    if (!s.deferred) continue;
    const std::string from =
        s.action == Action::kReplace ? s.target + std::string(kNewSuffix) : std::string();
    if (!fs_.ReplaceAtRestart(from, s.target, &err))
      return Abort(Result::kFileInUse, "The file " + ShownPath(s.entry->path) +
                                           " is in use and cannot be replaced: " + err.message);
    any_deferred_ = true;
    journal_.Mark(s.entry->path, ItemKind::kDeferred);
  }
  return Result::kOk;
}

Result Run::Finish() {
  fs::Error err;
  // From here on the new version is in place; what follows only tidies up, and a failure in it
  // loses nothing (the next run completes it from the journal).
  if (!WriteJournal(Phase::kDone, &err))
    return Abort(FromFsError(err, Result::kWriteFailed),
                 "The update cannot write in " + target_ + ": " + err.message);
  in_place_ = true;
  std::string what;
  if (journal_needed_ && !Complete(fs_, target_, journal_, &what))
    Text(kMsgWarning, "Some files of the old version could not be removed: " + what);
  else
    journal_saved_ = false;
  for (const Step& s : steps_) {
    if (s.action == Action::kRmdir && fs_.KindOf(s.target) == fs::Kind::kDir)
      Text(kMsgWarning,
           "The directory " + ShownPath(s.entry->path) + " was left in place: it is not empty.");
  }
  for (const Step& s : steps_) {
    if (s.action == Action::kSkip || s.action == Action::kMissingIgnored) continue;
    const char* verb = s.action == Action::kAdd       ? "Added "
                       : s.action == Action::kDelete  ? "Removed "
                       : s.action == Action::kReplace ? "Updated "
                       : s.action == Action::kMkdir   ? "Created directory "
                                                      : "Removed directory ";
    if (!Detail(verb + ShownPath(s.entry->path) + (s.deferred ? " (at the next restart)." : ".")))
      break;  // too late to stop: the update is complete
  }
  return Result::kOk;
}

}  // namespace velmora::engine::detail
