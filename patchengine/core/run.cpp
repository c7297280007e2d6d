// The apply run from start to end: the order of its phases, the messages it sends its caller, and
// the engine's two entries (RunEngine here, RestoreUndo in recovery.cpp). The order of work is
// what keeps an installed system safe:
//   1. every expected file is checked against its size and hash before anything is written;
//   2. every new file is built in the engine's working folder and checked against its hash;
//   3. only then are originals moved aside (into that folder) and new files moved into place;
//   4. originals are removed (or kept as backup or undo data) only after all of that succeeded.
// A journal in the target directory names the phase and the files involved, so that a run that
// was cut off (a crash, a power loss) is undone by the next run before it does anything else.
#include "patchengine/core/run.h"

#include <exception>
#include <new>

namespace velmora::engine::detail {

bool Run::Send(Message msg, std::string* answer) {
  if (stopped_) return false;
  std::string scratch;
  if (!m_.Send(msg, answer ? answer : &scratch)) stopped_ = true;
  if (msg.id == kMsgIdle || msg.id == kMsgFileProgress) last_poll_ = Clock::now();
  return !stopped_;
}

bool Run::Text(std::int32_t id, std::string text) {
  Message msg;
  msg.id = id;
  msg.text = std::move(text);
  return Send(std::move(msg));
}

// The idle poll, at most every two milliseconds so that a Cancel is seen at once without the
// callback dominating the work.
bool Run::Poll(bool always) {
  if (!always && Clock::now() - last_poll_ < std::chrono::milliseconds(2)) return !stopped_;
  Message msg;
  msg.id = kMsgIdle;
  return Send(msg);
}

bool Run::Progress(int step, int steps, std::int64_t done, std::int64_t total) {
  std::int64_t frac = total <= 0 ? kFullProgress : done * kFullProgress / total;
  frac = std::clamp<std::int64_t>(frac, 0, kFullProgress);
  if (combine_) frac = (step * std::int64_t(kFullProgress) + frac) / steps;
  if (done < total && frac >= last_progress_ && frac - last_progress_ < kProgressStep)
    return Poll();
  last_progress_ = std::int32_t(frac);
  Message msg;
  msg.id = kMsgFileProgress;
  msg.number = std::int32_t(frac);
  return Send(msg);
}

Result Run::Fail(Result code, const std::string& text) {
  // A failure met while a hash was pending may come from a file that is not what it was taken
  // for: the run starts over and tells what it then finds. (Once a journal is on the disk, every
  // failure goes through Abort, which undoes the run first.)
  if (!stopped_ && !journal_saved_ && !Settle() && start_over_) return code;
  if (!stopped_) Text(kMsgError, text);
  return stopped_ ? Result::kStopped : code;
}

bool Run::Detail(const std::string& text) {
  return !opt_.error_file || Text(kMsgDetail, text);
}

Result Run::AfterException(bool out_of_memory) noexcept {
  ReleaseAll();  // a file held open cannot be moved back
  const bool in_place = in_place_;
  Result r = in_place ? Finished() : Result::kInternal;
  bool undone = true;
  try {
    if (journal_saved_) {
      std::string what;
      if (in_place) {
        journal_.phase = Phase::kDone;
        Complete(fs_, target_, journal_, &what);  // what it leaves, the next run completes
      } else {
        // The phase the disk holds decides, not one that was being written when it happened.
        journal_.phase = saved_phase_;
        undone = RollBack(fs_, target_, journal_, &what);
      }
    }
  } catch (...) {
    undone = in_place;  // the journal stays, and the next run finishes from it
  }
  if (!undone) r = Result::kRollbackFailed;
  try {
    if (in_place) {
      Text(kMsgWarning,
           out_of_memory ? "There was not enough memory to finish the closing work; the update "
                           "was applied."
                         : "An internal error stopped the closing work; the update was applied.");
      if (any_deferred_) {
        Message restart;
        restart.id = kMsgRestartNeeded;
        Send(restart);
      }
    } else if (!undone) {
      Text(kMsgError, out_of_memory
                          ? "There is not enough memory to apply the update, and it could not be "
                            "undone completely. Run the update again to finish undoing it."
                          : "An internal error stopped the update, and it could not be undone "
                            "completely. Run the update again to finish undoing it.");
    } else {
      Text(kMsgError, out_of_memory
                          ? "There is not enough memory to apply the update; nothing was changed."
                          : "An internal error stopped the update; nothing was changed.");
    }
  } catch (...) {
    // Nothing more can be said; the result still tells.
  }
  return r;
}

Result Run::Finished() const {
  return any_deferred_ && opt_.in_use == InUseMode::kDelayAndWarn ? Result::kRestartNeeded
                                                                  : Result::kOk;
}

Result Run::Go(std::string_view line) {
  std::string err;
  const bool parsed = ParseOptions(line, fs_, &opt_, &err);
  // The first message is always the empty title text: the question about the code page.
  Message first;
  first.id = kMsgTitle;
  if (!Send(first)) return Stopped();
  if (!parsed) return Fail(Result::kBadCommandLine, "The update cannot start: " + err);
  if (Result r = LoadPatch(); r != Result::kOk) return r;  // sends the title texts
  // The installation folder is resolved once to where it really is (it may itself be a link);
  // below it the file system follows no link, in every phase from here on. (Each place the
  // search looks at is confined in the same way while it is looked at.)
  auto confine = [&](const std::string& dir) {
    fs::Error fe;
    if (fs_.SetRoot(dir, &fe)) return Result::kOk;
    return Fail(FromFsError(fe, Result::kSystemNotFound),
                "The folder " + dir + " cannot be opened: " + fe.message);
  };
  // An interrupted earlier run in the named directory is put right before anything is looked at.
  if (!opt_.target_dir.empty() && fs_.KindOf(opt_.target_dir) == fs::Kind::kDir) {
    if (Result r = confine(opt_.target_dir); r != Result::kOk) return r;
    if (Result r = Recover(opt_.target_dir); r != Result::kOk) return r;
  }
  for (;;) {
    Result r = Locate();
    if (r == Result::kOk) r = confine(target_);
    if (r == Result::kOk) {
      ReleaseOutside(target_);  // what the search read elsewhere
      if (target_ != opt_.target_dir) r = Recover(target_);
    }
    if (r == Result::kOk) r = Plan();
    if (r == Result::kOk) r = Stage();
    if (!start_over_) {
      if (r != Result::kOk) return r;
      break;
    }
    StartOver();
  }
  if (Result r = Commit(); r != Result::kOk) return r;
  if (Result r = Finish(); r != Result::kOk) return r;
  std::size_t changed = 0, skipped = 0;
  for (const Step& s : steps_) (s.action == Action::kSkip ? skipped : changed) += 1;
  Text(kMsgInfo, changed == 0
                     ? "The system was already up to date."
                     : "The update was applied (" + std::to_string(changed) + " changes, " +
                           std::to_string(skipped) + " already up to date).");
  if (any_deferred_) {
    Message restart;
    restart.id = kMsgRestartNeeded;
    Send(restart);
  }
  return Finished();
}

// A hash taken beside the work found a file other than it was taken for; what was staged is
// undone by then. The run goes back to locating with nothing of its findings kept, and takes every
// hash on the spot from now on.
void Run::StartOver() {
  start_over_ = false;
  speculate_ = false;
  ReleaseAll();
  target_.clear();
  steps_.clear();
  made_dirs_.clear();
  journal_ = Journal{};
  search_count_ = 0;
  in_use_.clear();
  link_.clear();
  last_progress_ = -1;
  combine_ = false;
  journal_needed_ = true;
  any_deferred_ = false;
}

// The title texts, in the form the updater's status box reads them: the second line of the first
// text is its first title line, the first line of the next text its second. The vendor's lines
// from the patch data's metadata block replace the engine's own where given.
bool Run::SendTitleTexts() {
  if (!opt_.message) return true;
  const patch::Metadata& m = info_.metadata;
  std::string first = "Velmora Patch Engine\n";
  first += m.title_line1 ? std::string_view(*m.title_line1) : "Velmora Binary Update";
  first += '\n';
  std::string second;
  if (m.title_line2) {
    // The box shows no empty later text at all, so an empty second line goes as a blank.
    second = m.title_line2->empty() ? " " : *m.title_line2;
  } else {
    second = "Applying update " + Hex(std::span(info_.digest).first(6)) + " (" +
             std::to_string(info_.entry_count) + " entries)";
  }
  return Text(kMsgTitle, std::move(first)) && Text(kMsgTitle, std::move(second));
}

}  // namespace velmora::engine::detail

namespace velmora::engine {

patch::Result RunEngine(std::string_view command_line, Messenger& messenger, fs::FileSystem& fs,
                        const SearchPlaces& places) {
  detail::Run run(messenger, fs, places);
  try {
    return run.Go(command_line);
  } catch (const std::bad_alloc&) {
    return run.AfterException(true);
  } catch (const std::exception&) {
    return run.AfterException(false);
  }
}

}  // namespace velmora::engine
