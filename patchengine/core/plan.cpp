// Planning: every entry checked against the file it names (size, then hash) and turned into one
// step, before anything is written.
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

Run::State Run::Inspect(const patch::Entry& e, const std::string& path, fs::Error* err) {
  const fs::Kind k = fs_.KindOf(path);
  if (k == fs::Kind::kNone) {
    // "None" is also what a name that cannot be looked at shows (a pipe in its place, a folder on
    // the way that may not be entered): only a name that is not there is missing.
    std::uint64_t ignored = 0;
    if (fs_.FileSize(path, &ignored, err) || err->status != fs::Status::kNotFound)
      return State::kUnreadable;
    *err = {};
    return State::kMissing;
  }
  if (k == fs::Kind::kDir) return State::kWrongKind;
  std::uint64_t size = 0;
  if (!fs_.FileSize(path, &size, err)) return State::kUnreadable;
  const bool maybe_old = patch::OpHasOld(e.op) && size == e.old_size;
  const bool maybe_new = patch::OpHasNew(e.op) && size == e.new_size;
  if (!maybe_old && !maybe_new) return State::kOther;
  crypto::Sha256Digest d;
  // Old content to rebuild from may be taken as the patch's old version while its hash is taken
  // beside the rebuild (a file that is already new then makes the run start over).
  const bool rebuilt = maybe_old && e.op == patch::Op::kPatch && e.old_hash != e.new_hash;
  if (!HashOld(path, size, &d, err, false, -1, 1, rebuilt ? &e.old_hash : nullptr))
    return stopped_ ? State::kOther : State::kUnreadable;
  if (maybe_new && d == e.new_hash) return State::kNew;
  if (maybe_old && d == e.old_hash) return State::kOld;
  return State::kOther;
}

std::string FirstLink(fs::FileSystem& f, const std::string& dir, std::string_view relative) {
  for (std::size_t slash = relative.find('/');; slash = relative.find('/', slash + 1)) {
    const std::string p = f.Join(dir, relative.substr(0, slash));
    if (slash == std::string_view::npos || f.KindOf(p) == fs::Kind::kLink) return p;
  }
}

// The new name of a renamed file is missing: its old content must be at the source path.
Result Run::PlanFromSource(const patch::Entry& e, Step* s) {
  fs::Error err;
  const std::string from = Rel(e.source);
  const std::string named = ShownPath(e.source) + " (renamed to " + ShownPath(e.path) + ")";
  switch (Inspect(e, from, &err)) {
    case State::kOld:
      s->action = Action::kAdd;
      s->old_target = from;
      return Result::kOk;
    case State::kMissing:
      if (opt_.ignore_missing) {
        s->action = Action::kMissingIgnored;
        return Result::kOk;
      }
      return Fail(Result::kOldFileMissing, "The file " + named + " is missing in " + target_ + ".");
    case State::kUnreadable:
      return Fail(err.status == fs::Status::kInUse ? Result::kFileInUse : Result::kOldFileMismatch,
                  "The file " + named + " cannot be read: " + err.message);
    default:
      if (stopped_) return Stopped();
      return Fail(Result::kOldFileMismatch,
                  "The file " + named +
                      " is not the version this update expects; it may have been changed or "
                      "belong to another version.");
  }
}

Result Run::Plan() {
  steps_.clear();
  // Nothing below the installation goes through a link or reparse point: one on the way to an
  // entry, at the entry or the old name it is built from, where its staged copy or kept original
  // goes, or as the store of kept versions stops the update here, before anything is written.
  auto link_found = [&](std::string_view relative) {
    return Fail(Result::kLinkFound, "A link or reparse point was found inside the installation: " +
                                        FirstLink(fs_, target_, relative) +
                                        ". The update does not follow it and changed nothing.");
  };
  for (const std::string_view store : {kBackupDir, kUndoDir})
    if ((store == kBackupDir ? opt_.backup : opt_.undo) &&
        fs_.KindOf(Rel(store)) == fs::Kind::kLink)
      return link_found(store);
  for (const auto& e : patch_.entries) {
    // A check entry only helped to recognise the installation; it changes nothing.
    if (e.op == patch::Op::kCheck) continue;
    Step s;
    s.entry = &e;
    s.target = Rel(e.path);
    s.old_target = s.target;
    // The engine's own names beside the files must not be the subject of an entry, and a file
    // of the same name as a staged copy or a kept original must not be overwritten by one.
    const std::string low = Lower(e.path);
    if (low.starts_with(".velmora-") || low.ends_with(kNewSuffix) || low.ends_with(kOldSuffix))
      return Fail(Result::kUnsafePath,
                  "The patch names a file the engine reserves: " + ShownPath(e.path));
    if (fs_.KindOf(s.target) == fs::Kind::kLink) return link_found(e.path);
    if (!e.source.empty() && fs_.KindOf(Rel(e.source)) == fs::Kind::kLink)
      return link_found(e.source);
    fs::Error err;
    const fs::Kind kind = fs_.KindOf(s.target);
    if (!Poll()) return Stopped();
    switch (e.op) {
      case patch::Op::kMkdir:
        if (kind == fs::Kind::kFile)
          return Fail(Result::kOldFileMismatch, "A file stands where the directory " +
                                                    ShownPath(e.path) + " is to be created.");
        s.action = kind == fs::Kind::kDir ? Action::kSkip : Action::kMkdir;
        break;
      case patch::Op::kRmdir:
        if (kind == fs::Kind::kFile)
          return Fail(Result::kOldFileMismatch, ShownPath(e.path) + " is a file, not a directory.");
        s.action = kind == fs::Kind::kDir ? Action::kRmdir : Action::kSkip;
        break;
      default: {
        State st = Inspect(e, s.target, &err);
        if (stopped_) return Stopped();
        // A file renamed and changed is built from its old name when the new one is not there yet.
        if (!e.source.empty() && st == State::kMissing) {
          const Result r = PlanFromSource(e, &s);
          if (r != Result::kOk) return r;
          steps_.push_back(s);
          continue;
        }
        switch (st) {
          case State::kNew:
            s.action = Action::kSkip;
            break;
          case State::kOld:
            s.action = e.op == patch::Op::kDelete ? Action::kDelete : Action::kReplace;
            break;
          case State::kMissing:
            if (e.op == patch::Op::kAdd) {
              s.action = Action::kAdd;
            } else if (e.op == patch::Op::kDelete) {
              s.action = Action::kSkip;  // already gone: the new state
            } else if (opt_.ignore_missing) {
              s.action = Action::kMissingIgnored;
            } else {
              return Fail(Result::kOldFileMissing,
                          "The file " + ShownPath(e.path) + " is missing in " + target_ + ".");
            }
            break;
          case State::kUnreadable:
            return Fail(FromFsError(err, Result::kPatchUnreadable) == Result::kFileInUse
                            ? Result::kFileInUse
                            : Result::kOldFileMismatch,
                        "The file " + ShownPath(e.path) + " cannot be read: " + err.message);
          case State::kWrongKind:
            return Fail(Result::kOldFileMismatch,
                        ShownPath(e.path) + " is a directory, not a file.");
          case State::kOther:
            return Fail(
                Result::kOldFileMismatch,
                e.op == patch::Op::kAdd
                    ? "The file " + ShownPath(e.path) + " already exists with other content."
                    : "The file " + ShownPath(e.path) +
                          " is not the version this update expects; it may have been "
                          "changed or belong to another version.");
        }
        if ((s.action == Action::kReplace || s.action == Action::kDelete) &&
            fs_.IsReadOnly(s.target)) {
          if (!opt_.extra_r)
            return Fail(Result::kWriteFailed, "The file " + ShownPath(e.path) + " is read-only.");
          s.clear_read_only = true;
        }
      }
    }
    steps_.push_back(s);
  }
  // Parent directories that neither exist nor are created by an entry are made as needed.
  std::vector<std::string> dirs;
  for (const Step& s : steps_) {
    if (s.action != Action::kAdd && s.action != Action::kMkdir) continue;
    const std::string& p = s.entry->path;
    for (std::size_t slash = p.find('/'); slash != std::string::npos;
         slash = p.find('/', slash + 1)) {
      const std::string parent = p.substr(0, slash);
      const fs::Kind k = fs_.KindOf(Rel(parent));
      if (k == fs::Kind::kFile)
        return Fail(Result::kOldFileMismatch,
                    "A file stands where the directory " + ShownPath(parent) + " is needed.");
      if (k == fs::Kind::kNone && std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
        dirs.push_back(parent);
    }
    if (s.action == Action::kMkdir && std::find(dirs.begin(), dirs.end(), p) == dirs.end())
      dirs.push_back(p);
  }
  // Shorter paths first, so that parents come before children.
  std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });
  made_dirs_ = dirs;
  return Result::kOk;
}

}  // namespace velmora::engine::detail
