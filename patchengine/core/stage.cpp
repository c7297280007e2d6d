// Staging: each new file built beside its target ("name.vnew"), checked against the patch's hash,
// written and read back from the disk. Nothing installed changes here; a failure removes what was
// staged.
#include "patchengine/codec/delta_decode.h"
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

// Decodes one delta, reporting its progress as the step's share and polling at every report, so
// that a stop is answered within a few milliseconds even on a large file.
bool Run::Rebuild(const patch::Entry& e, std::span<const std::uint8_t> old_data,
                  std::span<std::uint8_t> out, int step, int steps, std::string* err) {
  const auto total = static_cast<std::int64_t>(out.size());
  return codec::ApplyDelta(old_data, e.data, out, err, [&](std::uint64_t done) {
    return Progress(step, steps, static_cast<std::int64_t>(done), total) && Poll(true);
  });
}

Result Run::Stage() {
  journal_ = Journal{};
  journal_.patch_digest = Hex(info_.digest);
  journal_.backup = opt_.backup;
  journal_.undo = opt_.undo;
  for (const std::string& d : made_dirs_) journal_.items.push_back({ItemKind::kMadeDir, d});
  for (const Step& s : steps_) {
    switch (s.action) {
      case Action::kAdd:
        journal_.items.push_back({ItemKind::kAdded, s.entry->path});
        break;
      case Action::kReplace:
        journal_.items.push_back({ItemKind::kReplaced, s.entry->path});
        break;
      case Action::kDelete:
        journal_.items.push_back({ItemKind::kDeleted, s.entry->path});
        break;
      case Action::kRmdir:
        journal_.items.push_back({ItemKind::kRemovedDir, s.entry->path});
        break;
      default:
        break;
    }
  }
  // A run with nothing to change writes nothing at all.
  journal_needed_ = !journal_.items.empty();
  fs::Error err;
  if (!WriteJournal(Phase::kStage, &err))
    return Fail(FromFsError(err, Result::kWriteFailed),
                "The update cannot write in " + target_ + ": " + err.message);

  for (const std::string& d : made_dirs_) {
    if (!fs_.MakeDir(Rel(d), &err)) {
      return Abort(FromFsError(err, Result::kWriteFailed),
                   "The directory " + ShownPath(d) + " cannot be created: " + err.message);
    }
  }

  std::int32_t files = 0;
  for (const Step& s : steps_)
    if (s.entry->op != patch::Op::kMkdir && s.entry->op != patch::Op::kRmdir) ++files;
  Message count;
  count.id = kMsgFileCount;
  count.number = files;
  std::string answer;
  if (!Send(count, &answer)) return Abort(Result::kStopped);
  combine_ = answer == "COMBINE";

  for (Step& s : steps_) {
    const patch::Entry& e = *s.entry;
    if (e.op == patch::Op::kMkdir || e.op == patch::Op::kRmdir) continue;
    if (!Text(kMsgFileBegin, ShownPath(e.path))) return Abort(Result::kStopped);
    constexpr int kSteps = 3;  // read the old content, build the new, write and check it
    if (s.action == Action::kMissingIgnored) {
      if (!Text(kMsgWarning, "The file " + ShownPath(e.path) + " is missing and was left out.")) {
        return Abort(Result::kStopped);
      }
    } else if (s.action == Action::kSkip) {
      if (!Detail(ShownPath(e.path) + " is already up to date.")) return Abort(Result::kStopped);
    } else if (s.action == Action::kAdd || s.action == Action::kReplace) {
      std::vector<std::uint8_t> old_data;
      if (e.op == patch::Op::kPatch) {
        if (!fs_.ReadFile(s.target, &old_data, &err))
          return Abort(FromFsError(err, Result::kOldFileMismatch),
                       "The file " + ShownPath(e.path) + " cannot be read: " + err.message);
        // Read again for the delta, so it must be checked again: it may have changed since.
        crypto::Sha256Digest old_hash;
        if (!HashBuffer(old_data, &old_hash)) return Abort(Result::kStopped);
        if (old_hash != e.old_hash)
          return Abort(Result::kOldFileMismatch,
                       "The file " + ShownPath(e.path) + " changed while the update was running.");
      }
      if (!Progress(0, kSteps, 1, 1)) return Abort(Result::kStopped);
      std::uint64_t out_size = 0;
      std::string cerr;
      if (!codec::DeltaOutputSize(e.data, &out_size, &cerr) || out_size != e.new_size)
        return Abort(Result::kBadDelta, "The patch data for " + ShownPath(e.path) +
                                            " cannot be decoded" +
                                            (cerr.empty() ? "." : ": " + cerr));
      std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
      if (!Rebuild(e, old_data, out, 1, kSteps, &cerr)) {
        if (stopped_) return Abort(Result::kStopped);
        return Abort(Result::kBadDelta,
                     "The patch data for " + ShownPath(e.path) + " cannot be decoded: " + cerr);
      }
      if (!Progress(1, kSteps, 1, 1)) return Abort(Result::kStopped);
      crypto::Sha256Digest new_hash;
      if (!HashBuffer(out, &new_hash)) return Abort(Result::kStopped);
      if (new_hash != e.new_hash)
        return Abort(Result::kNewFileMismatch,
                     "The new " + ShownPath(e.path) + " does not match the patch's checksum.");
      const std::string staged = s.target + std::string(kNewSuffix);
      if (!fs_.WriteFile(staged, out, &err)) {
        fs::Error ignored;
        fs_.RemoveFile(staged, &ignored);
        return Abort(FromFsError(err, Result::kWriteFailed),
                     "The new " + ShownPath(e.path) + " cannot be written: " + err.message);
      }
      // Read back: what counts is what the disk holds.
      crypto::Sha256Digest back;
      if (!HashFile(staged, out.size(), &back, &err, 2, kSteps)) {
        if (stopped_) return Abort(Result::kStopped);
        return Abort(Result::kWriteFailed,
                     "The new " + ShownPath(e.path) + " cannot be read back: " + err.message);
      }
      if (back != e.new_hash)
        return Abort(Result::kWriteFailed,
                     "The new " + ShownPath(e.path) + " was not stored correctly on the disk.");
      if (opt_.timezone_check && e.mtime != 0 && !fs_.SetModTime(staged, e.mtime, &err))
        return Abort(Result::kWriteFailed,
                     "The time of " + ShownPath(e.path) + " cannot be set: " + err.message);
    }
    if (!Progress(kSteps - 1, kSteps, 1, 1)) return Abort(Result::kStopped);
    Message end;
    end.id = kMsgFileEnd;
    if (!Send(end)) return Abort(Result::kStopped);
  }
  return Result::kOk;
}

}  // namespace velmora::engine::detail
