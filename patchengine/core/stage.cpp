// Staging: each new file built in the engine's working folder (".velmora-work\new\<path>", a
// folder that this run creates after its journal names it), streamed there from the delta and the
// old content and hashed as it is built, then read back from the disk and checked against what was
// built. Nothing
// installed changes here, and nothing of the user's is touched: a name that is taken is never
// written over. A failure removes what was staged.
#include <new>
#include <set>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/core/run.h"
#include "patchengine/core/staging_streams.h"

namespace velmora::engine::detail {

namespace {

// The decoder reports an allocation it could not make as an error; it is running out of memory
// all the same, and ends the run as such.
bool OutOfMemory(const std::string& codec_error) {
  return codec_error == codec::kDeltaOutOfMemory;
}

// Read back in pieces this large: few progress reports for a check that takes little time.
constexpr std::size_t kReadBack = 1 << 20;

}  // namespace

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
  // Only the old content that staging reads, and the files that the commit moves, stay held;
  // and a file whose hash is still being taken, which staging settles.
  std::set<std::string> keep;
  for (const Step& s : steps_)
    if (s.action == Action::kAdd || s.action == Action::kReplace || s.action == Action::kDelete)
      keep.insert({s.old_target, s.target});
  std::erase_if(
      held_, [&](const auto& kv) { return !keep.count(kv.first) && kv.second.pending == nullptr; });
  // A run with nothing to change writes nothing at all.
  journal_needed_ = !journal_.items.empty();
  fs::Error err;
  if (journal_needed_) {
    journal_.work = ChooseWorkFolder(fs_, target_);
    if (journal_.work.empty())
      return Fail(Result::kWriteFailed, "The update cannot make its working folder in " + target_ +
                                            ": every name for it is taken.");
  }
  if (!WriteJournal(Phase::kStage, &err))
    return Fail(FromFsError(err, Result::kWriteFailed),
                "The update cannot write in " + target_ + ": " + err.message);
  if (journal_needed_) {
    if (!fs_.MakeDir(Rel(journal_.work), &err)) {
      // Nothing else was done yet, and the folder is not this run's: only the journal goes.
      fs::Error ignored;
      fs_.RemoveFile(Rel(std::string(kJournalName)), &ignored);
      journal_saved_ = false;
      return Fail(FromFsError(err, Result::kWriteFailed),
                  "The update cannot make its working folder in " + target_ + ": " + err.message);
    }
    if (!fs_.MakeDir(Rel(journal_.work + "/new"), &err) ||
        !fs_.MakeDir(Rel(journal_.work + "/old"), &err))
      return Abort(FromFsError(err, Result::kWriteFailed),
                   "The update cannot make its working folder in " + target_ + ": " + err.message);
  }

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

  for (const Step& s : steps_) {
    const patch::Entry& e = *s.entry;
    if (e.op == patch::Op::kMkdir || e.op == patch::Op::kRmdir) continue;
    if (!Text(kMsgFileBegin, ShownPath(e.path))) return Abort(Result::kStopped);
    if (s.action == Action::kMissingIgnored) {
      if (!Text(kMsgWarning, "The file " + ShownPath(e.path) + " is missing and was left out.")) {
        return Abort(Result::kStopped);
      }
    } else if (s.action == Action::kSkip) {
      if (!Detail(ShownPath(e.path) + " is already up to date.")) return Abort(Result::kStopped);
    } else if (s.action == Action::kAdd || s.action == Action::kReplace) {
      if (Result r = StageFile(s); r != Result::kOk) return r;
    }
    if (!Progress(2, 3, 1, 1)) return Abort(Result::kStopped);
    Message end;
    end.id = kMsgFileEnd;
    if (!Send(end)) return Abort(Result::kStopped);
  }
  // Nothing is replaced before every old file is known to hold what it was taken for.
  if (!Settle()) return Abort(stopped_ ? Result::kStopped : Result::kOldFileMismatch);
  return Result::kOk;
}

// One new file, in three steps of its progress: the old content made sure of, the new content
// built, hashed and written, the new content read back from the disk and checked.
Result Run::StageFile(const Step& s) {
  const patch::Entry& e = *s.entry;
  constexpr int kSteps = 3;
  fs::Error err;
  fs::FileReader* old = nullptr;
  if (e.op == patch::Op::kPatch) {
    // Hashed when it was planned; hashed again only when it is not certain to be unchanged.
    crypto::Sha256Digest old_hash;
    if (!HashOld(s.old_target, e.old_size, &old_hash, &err, true, 0, kSteps)) {
      if (stopped_) return Abort(Result::kStopped);
      return Abort(FromFsError(err, Result::kOldFileMismatch),
                   "The file " + ShownPath(e.path) + " cannot be read: " + err.message);
    }
    if (old_hash != e.old_hash)
      return Abort(Result::kOldFileMismatch,
                   "The file " + ShownPath(e.path) + " changed while the update was running.");
    old = Held(s.old_target);
  }
  if (!Progress(0, kSteps, 1, 1)) return Abort(Result::kStopped);
  codec::DeltaHeader header;
  std::string cerr;
  if (!codec::ParseHeader(e.data, &header, &cerr) || header.new_size != e.new_size)
    return Abort(Result::kBadDelta, "The patch data for " + ShownPath(e.path) +
                                        " cannot be decoded" + (cerr.empty() ? "." : ": " + cerr));

  const std::string staged = StagedPath(fs_, target_, journal_, e.path);
  const std::size_t slash = e.path.rfind('/');
  if (slash != std::string::npos &&
      !MakeDirs(fs_, Rel(journal_.work + "/new"), e.path.substr(0, slash), &err))
    return Abort(FromFsError(err, Result::kWriteFailed),
                 "The new " + ShownPath(e.path) + " cannot be written: " + err.message);
  std::unique_ptr<fs::FileWriter> file = fs_.OpenWriter(staged, &err);
  if (!file)
    return Abort(FromFsError(err, Result::kWriteFailed),
                 "The new " + ShownPath(e.path) + " cannot be written: " + err.message);
  OldWindows old_content(old);
  StagingWriter out(*file, e.new_size, places_.start_worker);
  const bool built =
      codec::ApplyDeltaStreamed(old_content, e.data, out, &cerr, [&](std::uint64_t done) {
        return Progress(1, kSteps, std::int64_t(done), std::int64_t(e.new_size));
      });
  if (old) old->Rest();
  if (!built) {
    file.reset();  // abandoned: the half-built file goes
    if (stopped_) return Abort(Result::kStopped);
    if (out.write_failed())
      return Abort(FromFsError(out.error(), Result::kWriteFailed),
                   "The new " + ShownPath(e.path) + " cannot be written: " + out.error().message);
    if (old_content.error().status != fs::Status::kOk)
      return Abort(
          FromFsError(old_content.error(), Result::kOldFileMismatch),
          "The file " + ShownPath(e.path) + " cannot be read: " + old_content.error().message);
    if (OutOfMemory(cerr)) throw std::bad_alloc();
    return Abort(Result::kBadDelta,
                 "The patch data for " + ShownPath(e.path) + " cannot be decoded: " + cerr);
  }
  if (out.written() != e.new_size) {
    file.reset();
    return Abort(Result::kNewFileMismatch,
                 "The new " + ShownPath(e.path) + " does not match the patch's checksum.");
  }
  if (!file->Finish(&err)) {
    file.reset();
    return Abort(FromFsError(err, Result::kWriteFailed),
                 "The new " + ShownPath(e.path) + " cannot be written: " + err.message);
  }
  // What was built is not what the patch names, whatever the disk holds: no read-back needed.
  if (out.Finish() != e.new_hash)
    return Abort(Result::kNewFileMismatch,
                 "The new " + ShownPath(e.path) + " does not match the patch's checksum.");
  if (!Progress(1, kSteps, 1, 1)) return Abort(Result::kStopped);
  // Read back: what the disk gives back must be what was built, whose CRC-32 the rebuild checked
  // against the delta's header as it wrote it. (The SHA-256 was taken of those same bytes.)
  std::unique_ptr<fs::FileReader> written = fs_.OpenReader(staged, &err);
  if (written && written->Size() != e.new_size) {
    err.status = fs::Status::kOther;
    err.message = staged + ": it has another size on the disk";
    written.reset();
  }
  std::uint32_t crc = 0;
  if (written) {
    std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(e.new_size, kReadBack)));
    for (std::uint64_t at = 0; at < e.new_size; at += piece.size()) {
      const auto n = std::size_t(std::min<std::uint64_t>(piece.size(), e.new_size - at));
      if (!written->ReadAt(at, std::span(piece).first(n), &err)) {
        written.reset();
        break;
      }
      crc = codec::Crc32Extend(crc, std::span(piece).first(n));
      if (!Progress(2, kSteps, std::int64_t(at + n), std::int64_t(e.new_size)))
        return Abort(Result::kStopped);
    }
  }
  if (!written)
    return Abort(Result::kWriteFailed,
                 "The new " + ShownPath(e.path) + " cannot be read back: " + err.message);
  if (crc != header.new_crc) {
    written.reset();
    return Abort(Result::kWriteFailed,
                 "The new " + ShownPath(e.path) + " was not stored correctly on the disk.");
  }
  written.reset();
  if (opt_.timezone_check && e.mtime != 0 && !fs_.SetModTime(staged, e.mtime, &err))
    return Abort(Result::kWriteFailed,
                 "The time of " + ShownPath(e.path) + " cannot be set: " + err.message);
  return Result::kOk;
}

}  // namespace velmora::engine::detail
