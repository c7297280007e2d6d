// Committing and finishing: originals moved aside into the working folder and new files moved in,
// all under the journal, then the originals removed or kept. Also the journal writes and the undo
// that puts a failed apply back from the journal.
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
  // Whether a hash still pending makes this a start over instead is known before the files go.
  if (code != Result::kStopped && !stopped_) Settle();
  ReleaseAll();  // a file held open cannot be moved back
  std::string what;
  if (journal_needed_ && !RollBack(fs_, target_, journal_, &what)) {
    start_over_ = false;  // what is left must be told as it is
    if (!stopped_)
      Text(kMsgError, (text.empty() ? std::string() : text + "\n") +
                          "The update could not be undone completely (" + what +
                          "). Run the update again to finish undoing it.");
    return Result::kRollbackFailed;
  }
  journal_saved_ = false;
  if (start_over_) return code;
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
    const std::string staged = StagedPath(fs_, target_, journal_, s.entry->path);
    const std::string aside = AsidePath(fs_, target_, journal_, s.entry->path);
    if (s.action == Action::kReplace || s.action == Action::kDelete) {
      // Checked when planned and held since where the platform allows; where it does not, a
      // change that shows now still stops the update before the file is touched.
      if (fs::FileReader* r = Held(s.target); r && r->Check() == fs::Sameness::kChanged)
        return Abort(Result::kOldFileMismatch, "The file " + ShownPath(s.entry->path) +
                                                   " changed while the update was running.");
      Release(s.target);
    }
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
      case Action::kDelete: {
        const std::size_t slash = s.entry->path.rfind('/');
        if (slash != std::string::npos &&
            !MakeDirs(fs_, Rel(journal_.work + "/old"), s.entry->path.substr(0, slash), &err))
          return Abort(
              FromFsError(err, Result::kWriteFailed),
              "The file " + ShownPath(s.entry->path) + " cannot be replaced: " + err.message);
        if (!fs_.Rename(s.target, aside, false, &err)) {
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
      }
      default:
        break;
    }
  }
  ReleaseAll();
  std::vector<std::string> waiting;  // folders of the working folder that hold deferred files
  // Replacements are registered before deletions. A replacement that cannot be registered undoes
  // the update, and the ones registered before it then find their new content gone with the
  // working folder; a deletion registered before it would still remove a file of the version
  // that was put back. A deletion that cannot be registered leaves one old file in place, which
  // undoing the whole update would not mend.
  for (const Action pass : {Action::kReplace, Action::kDelete}) {
    for (Step& s : steps_) {
      if (!s.deferred || s.action != pass) continue;
      if (pass == Action::kDelete) {
        if (!fs_.ReplaceAtRestart("", s.target, &err)) {
          s.deferred = false;
          s.kept = true;
          Text(kMsgWarning, "The file " + ShownPath(s.entry->path) +
                                " is in use and could not be removed: " + err.message);
          continue;
        }
      } else if (!fs_.ReplaceAtRestart(StagedPath(fs_, target_, journal_, s.entry->path), s.target,
                                       &err)) {
        return Abort(Result::kFileInUse, "The file " + ShownPath(s.entry->path) +
                                             " is in use and cannot be replaced: " + err.message);
      }
      any_deferred_ = true;
      journal_.Mark(s.entry->path, ItemKind::kDeferred);
      if (pass == Action::kDelete) continue;
      const std::string& p = s.entry->path;
      for (std::size_t slash = p.find('/'); slash != std::string::npos;
           slash = p.find('/', slash + 1))
        waiting.push_back(journal_.work + "/new/" + p.substr(0, slash));
    }
  }
  if (any_deferred_) {
    // The working folder goes at the restart too, once the files in it have been moved out
    // (moves at restart are carried out in the order they were asked for). A folder left over
    // when this is not possible is harmless: the next run takes another name.
    std::sort(waiting.begin(), waiting.end());
    waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
      return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    waiting.push_back(journal_.work + "/new");
    waiting.push_back(journal_.work);
    fs::Error ignored;
    for (const std::string& d : waiting) fs_.ReplaceAtRestart("", Rel(d), &ignored);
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
    if (s.action == Action::kSkip || s.action == Action::kMissingIgnored || s.kept) continue;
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
