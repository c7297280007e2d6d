// The apply core: command line, patch loading, locating the system, planning, and the staged,
// journalled apply. The order of work is what keeps an installed system safe:
//   1. every expected file is checked against its size and hash before anything is written;
//   2. every new file is built beside its target ("name.vnew") and checked against its hash;
//   3. only then are originals moved aside ("name.vold") and new files moved into place;
//   4. originals are removed (or kept as backup or undo data) only after all of that succeeded.
// A journal in the target directory names the phase and the files involved, so that a run that
// was cut off (a crash, a power loss) is undone by the next run before it does anything else.
#include "patchengine/core/engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/engine_args.h"
#include "core/trailer.h"
#include "patchengine/codec/delta_decode.h"
#include "patchengine/core/journal.h"
#include "patchengine/core/patch_format.h"

namespace velmora::engine {

using patch::Result;

}  // namespace velmora::engine

namespace velmora::fs {

// Reads a whole file into memory by asking for its size first and then reading that many bytes
// from offset 0. On failure `*data` may already be resized, so its content counts only when true
// is returned.
bool FileSystem::ReadFile(const std::string& path, std::vector<std::uint8_t>* data, Error* err) {
  std::uint64_t size = 0;
  if (!FileSize(path, &size, err)) return false;
  // Keeps the conversion to size_t below exact. Where size_t has 32 bits the limit is 2147483647
  // bytes.
  if (size > std::uint64_t(SIZE_MAX / 2)) {
    err->status = Status::kOther;
    err->message = path + ": file is too large";
    return false;
  }
  data->resize(std::size_t(size));
  return ReadAt(path, 0, *data, err);
}

}  // namespace velmora::fs

namespace velmora::engine {

namespace {

// Password attempts in one run; after the fifth wrong one LoadPatch gives up.
constexpr int kPasswordTries = 5;
// Also sets how often hashing can notice a Cancel, as there is one poll after each piece. A file
// of 600 KiB is read as 256, 256 and 88 KiB.
constexpr std::size_t kHashChunk = 256 * 1024;
// The value that stands for a finished file in progress messages; Progress scales and clamps to
// it.
constexpr std::int32_t kFullProgress = 32768;
// A search root has depth 0 and its subdirectories depth 1. A directory at depth 12 is still
// tested itself, but no longer listed.
constexpr int kMaxSearchDepth = 12;
constexpr std::size_t kMaxSearchDirs = 200000;

// Two lower-case digits per byte, high half first: 0xA3 gives "a3". Go prints the first 6 bytes of
// the digest this way, as 12 digits.
std::string Hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

// Folds only the ASCII letters, so the bytes of a multi-byte character pass through unchanged. It
// is used for comparing names, not for opening files.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return o;
}

// Declared ahead because Recover calls it, while its definition stands with the restore code
// further down.
bool TidyRestored(fs::FileSystem& f, const std::string& target_dir, const std::string& id);

// How one entry is to be carried out, decided before anything is changed.
enum class Action { kSkip, kAdd, kReplace, kDelete, kMkdir, kRmdir, kMissingIgnored };

// One patch entry with what Plan decided about it. Stage and Commit act on `action` and do not
// decide again; Commit alone sets `deferred`.
struct Step {
  // Points into `patch_.entries`, so that vector must not change once Plan has run.
  const patch::Entry* entry = nullptr;
  Action action = Action::kSkip;
  std::string target;     // full path
  bool deferred = false;  // in use: replaced at the next restart
  // Set by Plan when the file is read-only and the options allow changing that. Commit clears the
  // attribute just before it moves the file, not earlier.
  bool clear_read_only = false;
};

// Turns a file system status into the engine's result. In use, disk full and access denied have
// fixed results; for the rest the caller's `fallback` says what the failed operation means at that
// place.
Result FromFsError(const fs::Error& e, Result fallback) {
  switch (e.status) {
    case fs::Status::kInUse:
      return Result::kFileInUse;
    case fs::Status::kDiskFull:
    case fs::Status::kAccessDenied:
      return Result::kWriteFailed;
    default:
      return fallback;
  }
}

// One apply from command line to result, used for a single call of Go. The steps share their state
// through the members and must run in Go's order: LoadPatch fills `patch_`, Locate sets `target_`,
// Plan fills `steps_` and `made_dirs_`, Stage builds the journal and the new files, Commit moves
// files and Finish clears up. Each returns kOk or the result that ends the run.
class Run {
 public:
  // The poll clock starts now, so a Poll in the first two milliseconds sends nothing.
  Run(Messenger& m, fs::FileSystem& f, const SearchPlaces& places)
      : m_(m), fs_(f), places_(places), last_poll_(Clock::now()) {}

  Result Go(std::string_view line);

 private:
  using Clock = std::chrono::steady_clock;

  // --- messages ---
  bool Send(Message msg, std::string* answer = nullptr) {
    // Once the messenger has answered false, the run stays stopped: nothing more is sent and each
    // later call returns false at once. Code that gets false from a helper can therefore look at
    // `stopped_` to tell a stop from an error.
    if (stopped_) return false;
    std::string scratch;
    if (!m_.Send(msg, answer ? answer : &scratch)) stopped_ = true;
    // Progress messages give the user a chance to stop just as idle ones do, so both put off the
    // next poll.
    if (msg.id == kMsgIdle || msg.id == kMsgFileProgress) last_poll_ = Clock::now();
    return !stopped_;
  }
  bool Text(std::int32_t id, std::string text) {
    Message msg;
    msg.id = id;
    msg.text = std::move(text);
    return Send(std::move(msg));
  }
  // The idle poll, at most every two milliseconds so that a Cancel is seen at once without the
  // callback dominating the work.
  bool Poll(bool always = false) {
    // A call that comes too early sends nothing but still reports an earlier stop.
    if (!always && Clock::now() - last_poll_ < std::chrono::milliseconds(2)) return !stopped_;
    Message msg;
    msg.id = kMsgIdle;
    return Send(msg);
  }
  // Reports `done` of `total` within part `step` of `steps`. When the messenger chose combined
  // progress, the parts share one bar: with three parts, half of part 1 is (1 * 32768 + 16384) / 3
  // = 16384. Otherwise each part runs from 0 to 32768 on its own. A total of zero counts as
  // finished, which also avoids dividing by it.
  bool Progress(int step, int steps, std::int64_t done, std::int64_t total) {
    std::int64_t frac = total <= 0 ? kFullProgress : done * kFullProgress / total;
    frac = std::clamp<std::int64_t>(frac, 0, kFullProgress);
    if (combine_) frac = (step * std::int64_t(kFullProgress) + frac) / steps;
    Message msg;
    msg.id = kMsgFileProgress;
    msg.number = std::int32_t(frac);
    return Send(msg);
  }
  // Sends the error text and returns `code`, unless the run was stopped before or by that very
  // message; then the stop wins.
  Result Fail(Result code, const std::string& text) {
    if (!stopped_) Text(kMsgError, text);
    return stopped_ ? Result::kStopped : code;
  }
  Result Stopped() { return Result::kStopped; }
  // Without the error-file option nothing is sent and the answer is true, so that callers can
  // treat false as a stop.
  bool Detail(const std::string& text) { return !opt_.error_file || Text(kMsgDetail, text); }

  // --- steps of the run ---
  Result LoadPatch();
  Result Locate();
  bool HoldsSystem(const std::string& dir, bool need_present);
  bool Acceptable(const std::string& dir);
  std::optional<std::string> SearchTree(const std::string& root, int depth, bool* stop);
  Result Plan();
  Result Stage();
  Result Commit();
  Result Finish();
  Result Recover(const std::string& dir);
  // With `step` below zero, hashing only polls; from zero on it reports progress as that part of
  // the file's work. False means a read error or a stop, and `*out` is set only on success.
  bool HashFile(const std::string& path, std::uint64_t size, crypto::Sha256Digest* out,
                fs::Error* err, int step = -1, int steps = 1);
  bool HashBuffer(std::span<const std::uint8_t> data, crypto::Sha256Digest* out);
  bool Rebuild(const patch::Entry& e, std::span<const std::uint8_t> old_data,
               std::span<std::uint8_t> out, int step, int steps, std::string* err);
  // What a path holds, measured against one entry. kOther covers wrong content; kWrongKind is a
  // directory where a file belongs.
  enum class State { kMissing, kOld, kNew, kOther, kWrongKind, kUnreadable };
  State Inspect(const patch::Entry& e, const std::string& path, fs::Error* err);
  bool WriteJournal(Phase phase, fs::Error* err);
  // Valid only after Locate has set `target_`; before that the path would be built on an empty
  // directory name.
  std::string Rel(std::string_view relative) const { return fs_.Join(target_, relative); }
  Result Undo(Result why);

  Messenger& m_;
  fs::FileSystem& fs_;
  const SearchPlaces& places_;
  Clock::time_point last_poll_;
  // Set by Send and not cleared again during the run.
  bool stopped_ = false;
  bool combine_ = false;
  Options opt_;
  std::vector<std::uint8_t> data_;
  patch::PatchInfo info_;
  patch::Patch patch_;
  std::string target_;
  std::vector<Step> steps_;
  std::vector<std::string> made_dirs_;  // relative, in creation order
  Journal journal_;
  // Counts directories over all searches of the run together, not per root, so that many drives
  // cannot multiply the limit.
  std::size_t search_count_ = 0;
  bool any_deferred_ = false;
  // False when the plan holds no change. WriteJournal, Undo and Finish then leave the disk alone.
  bool journal_needed_ = true;
};

// ---------------------------------------------------------------- loading

Result Run::LoadPatch() {
  fs::Error fe;
  const std::string& file = opt_.patch_file;
  std::uint64_t size = 0;
  if (!fs_.FileSize(file, &size, &fe))
    return Fail(Result::kPatchUnreadable, "The patch file cannot be read: " + fe.message);
  PatchDataSpan span;
  std::string err;
  // FindPatchData returns false both when reading fails and when there is no patch data. This flag
  // keeps the two apart, as they end in different results.
  bool read_failed = false;
  const bool found = FindPatchData(
      size,
      [&](std::uint64_t off, std::span<std::uint8_t> out) {
        if (fs_.ReadAt(file, off, out, &fe)) return true;
        read_failed = true;
        return false;
      },
      &span, &err);
  if (!found) {
    if (read_failed)
      return Fail(Result::kPatchUnreadable, "The patch file cannot be read: " + fe.message);
    // A bare patch file (no executable around it) is accepted when it is named without "/z".
    std::uint8_t magic[4];
    // The test for a bare patch needs all four bytes, so a shorter file is refused before the
    // read. If the file qualifies, the whole of it is taken as patch data.
    if (opt_.from_executable || size < 4 || !fs_.ReadAt(file, 0, magic, &fe) ||
        std::memcmp(magic, "VBUP", 4) != 0)
      return Fail(Result::kNoTrailer, "No patch data was found in " + file + ": " + err + ".");
    span.data_begin = 0;
    span.data_end = size;
  }
  const std::uint64_t len = span.data_end - span.data_begin;
  // Same limit as in ReadFile: the length must survive the conversion to size_t.
  if (len > std::uint64_t(SIZE_MAX / 2))
    return Fail(Result::kPatchUnreadable, "The patch data is too large for this system.");
  data_.resize(std::size_t(len));
  if (!fs_.ReadAt(file, span.data_begin, data_, &fe))
    return Fail(Result::kPatchUnreadable, "The patch data cannot be read: " + fe.message);
  patch::Error pe;
  // Reads only what is needed before a password is known, above all whether one is needed.
  if (!patch::InspectPatch(data_, &info_, &pe))
    return Fail(pe.code, "The patch data is not usable: " + pe.message + ".");

  std::string password;
  // An unprotected patch passes through this loop once with an empty password. For a protected
  // one, only a wrong password leads to another round; any other error ends the run. The counter
  // is checked after the failure, so the fifth wrong answer ends it without another question.
  for (int attempt = 0;; ++attempt) {
    if (info_.is_protected) {
      Message ask;
      ask.id = kMsgPassword;
      if (!Send(ask, &password)) return Stopped();
      // Protected patches never have an empty password, so an empty answer is the user declining
      // (the password dialog's Cancel): stop instead of asking again.
      if (password.empty()) return Stopped();
    }
    const bool ok = patch::ReadPatch(data_, password, &patch_, &pe);
    // Overwritten after each attempt, right or wrong, so the password does not stay in memory
    // while the update runs.
    crypto::Wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
    if (ok) break;
    if (pe.code != Result::kWrongPassword)
      return Fail(pe.code, "The patch data is not usable: " + pe.message + ".");
    if (attempt + 1 >= kPasswordTries)
      return Fail(Result::kWrongPassword,
                  "No correct password was given; the update cannot be applied.");
    Message bad;
    bad.id = kMsgBadPassword;
    if (!Send(bad)) return Stopped();
  }
  // The container's bytes are of no more use once parsed. Shrinking gives the memory back before
  // whole files are built in memory.
  data_.clear();
  data_.shrink_to_fit();

  // Two entries for one path (in any letter case, as Windows sees them) would undo each other.
  std::vector<std::string> seen;
  // Folding and sorting puts equal names side by side: "Bin/A.dll" and "bin/a.DLL" both become
  // "bin/a.dll" and are found as neighbours.
  for (const auto& e : patch_.entries) seen.push_back(Lower(e.path));
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
    return Fail(Result::kBadEntry, "The patch data names one file twice.");
  return Result::kOk;
}

// ---------------------------------------------------------------- inspecting files

bool Run::HashFile(const std::string& path, std::uint64_t size, crypto::Sha256Digest* out,
                   fs::Error* err, int step, int steps) {
  crypto::Sha256 h;
  // Not larger than the file, so small files need little memory. An empty file skips the loop and
  // gets the digest of empty input.
  std::vector<std::uint8_t> buf(std::size_t(std::min<std::uint64_t>(size, kHashChunk)));
  for (std::uint64_t off = 0; off < size;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kHashChunk, size - off));
    if (!fs_.ReadAt(path, off, std::span(buf).first(n), err)) return false;
    h.Update(std::span(buf).first(n));
    off += n;
    if (step >= 0 ? !Progress(step, steps, std::int64_t(off), std::int64_t(size)) : !Poll())
      return false;
  }
  *out = h.Finish();
  return true;
}

// A file held in memory is hashed in pieces with idle polls between them: a large one takes long
// enough that a Cancel would otherwise wait.
bool Run::HashBuffer(std::span<const std::uint8_t> data, crypto::Sha256Digest* out) {
  crypto::Sha256 h;
  for (std::size_t off = 0; off < data.size();) {
    const std::size_t n = std::min(kHashChunk, data.size() - off);
    h.Update(data.subspan(off, n));
    off += n;
    if (!Poll()) return false;
  }
  *out = h.Finish();
  return true;
}

// Decodes one delta, reporting its progress as the step's share and polling at every report, so
// that a stop is answered within a few milliseconds even on a large file.
bool Run::Rebuild(const patch::Entry& e, std::span<const std::uint8_t> old_data,
                  std::span<std::uint8_t> out, int step, int steps, std::string* err) {
  const auto total = static_cast<std::int64_t>(out.size());
  // The callback's false makes the decoder give up. Its caller then checks `stopped_`, since a
  // stop and a broken delta both arrive as false.
  return codec::ApplyDelta(old_data, e.data, out, err, [&](std::uint64_t done) {
    return Progress(step, steps, static_cast<std::int64_t>(done), total) && Poll(true);
  });
}

// Compares sizes first and hashes only when one of them fits, which keeps a search over many
// directories cheap. The hash decides in the end.
Run::State Run::Inspect(const patch::Entry& e, const std::string& path, fs::Error* err) {
  const fs::Kind k = fs_.KindOf(path);
  if (k == fs::Kind::kNone) return State::kMissing;
  if (k == fs::Kind::kDir) return State::kWrongKind;
  std::uint64_t size = 0;
  if (!fs_.FileSize(path, &size, err)) return State::kUnreadable;
  const bool maybe_old = patch::OpHasOld(e.op) && size == e.old_size;
  const bool maybe_new = patch::OpHasNew(e.op) && size == e.new_size;
  if (!maybe_old && !maybe_new) return State::kOther;
  crypto::Sha256Digest d;
  // After a stop the state returned means nothing, so the callers check `stopped_` before they use
  // it.
  if (!HashFile(path, size, &d, err)) return stopped_ ? State::kOther : State::kUnreadable;
  // New is tested before old: when both contents are the same, the file counts as up to date and
  // is left alone.
  if (maybe_new && d == e.new_hash) return State::kNew;
  if (maybe_old && d == e.old_hash) return State::kOld;
  return State::kOther;
}

// ---------------------------------------------------------------- locating the system

// True when `dir` has every file the patch expects in its old (or already new) state. With
// `need_present`, at least one of them must be there (a search must not stop at any directory).
bool Run::HoldsSystem(const std::string& dir, bool need_present) {
  if (fs_.KindOf(dir) != fs::Kind::kDir) return false;
  int present = 0;
  for (const auto& e : patch_.entries) {
    // Entries without old content, such as added files and directories, say nothing about whether
    // this is the right place.
    if (!patch::OpHasOld(e.op)) continue;
    fs::Error err;
    const State s = Inspect(e, fs_.Join(dir, e.path), &err);
    if (stopped_) return false;
    if (s == State::kOld || s == State::kNew) {
      ++present;
      continue;
    }
    // A missing file is acceptable if the options say so, or if the entry would delete it anyway.
    if (s == State::kMissing && (opt_.ignore_missing || e.op == patch::Op::kDelete)) continue;
    return false;
  }
  // Without `need_present` a directory passes even if no expected file is there, which a patch
  // that only adds files needs.
  return present > 0 || !need_present;
}

// A found directory, confirmed with the user when "-CONFIRM" is on.
bool Run::Acceptable(const std::string& dir) {
  if (!HoldsSystem(dir, true)) return false;
  if (!opt_.confirm) return true;
  // Asks again until the answer starts with Y or N in either case; an empty or other answer
  // repeats the question. Only a stop ends the loop otherwise.
  for (;;) {
    Message ask;
    ask.id = kMsgConfirmLocation;
    ask.text = "The system to update";
    ask.text2 = dir;
    std::string answer;
    if (!Send(ask, &answer)) return false;
    if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
    if (!answer.empty() && (answer[0] == 'N' || answer[0] == 'n')) return false;
  }
}

// Tests a directory before its children and goes depth first, so the first match on the way down
// wins. No result can mean not found, limit reached or stopped; the caller checks `stopped_` for
// the last.
std::optional<std::string> Run::SearchTree(const std::string& root, int depth, bool* stop) {
  if (stopped_ || ++search_count_ > kMaxSearchDirs) return std::nullopt;
  if (!Poll()) return std::nullopt;
  if (Acceptable(root)) return root;
  if (stopped_ || depth >= kMaxSearchDepth) return std::nullopt;
  std::vector<std::string> names;
  fs::Error err;
  // A directory that cannot be listed is passed over without ending the search.
  if (!fs_.List(root, &names, &err)) return std::nullopt;
  // Sorting makes the search order, and with it the directory found, independent of how the file
  // system lists names.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    // Kept originals could look like the installed system, so the engine's own stores are not
    // searched.
    if (n == kBackupDir || n == kUndoDir) continue;
    const std::string sub = fs_.Join(root, n);
    if (fs_.KindOf(sub) != fs::Kind::kDir) continue;
    if (auto found = SearchTree(sub, depth + 1, stop)) return found;
    if (stopped_) return std::nullopt;
  }
  return std::nullopt;
}

// Tries the places from the most to the least likely: the named directory, nearby directories,
// subdirectories, the path, then drives, and at last the user. Each stage runs only while nothing
// is found and its option allows it.
Result Run::Locate() {
  const std::string& given = opt_.target_dir;
  if (!given.empty() && HoldsSystem(given, false)) {
    target_ = given;
    return Result::kOk;
  }
  if (stopped_) return Stopped();
  bool stop = false;
  std::optional<std::string> found;
  // Without a named directory, an updater is most often run from inside the installed system:
  // the current directory and the patch file's own directory come first.
  if (given.empty()) {
    std::vector<std::string> near;
    if (!places_.current_dir.empty()) near.push_back(places_.current_dir);
    const std::size_t slash = opt_.patch_file.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0) {
      std::string own = opt_.patch_file.substr(0, slash);
      if (own.back() == ':') own += opt_.patch_file[slash];  // "C:\" stays a root
      if (std::find(near.begin(), near.end(), own) == near.end()) near.push_back(own);
    }
    for (const std::string& dir : near) {
      if (Acceptable(dir)) {
        found = dir;
        break;
      }
      if (stopped_) return Stopped();
    }
  }
  if (!found && opt_.subdir_search) {
    const std::string base = given.empty() ? places_.current_dir : given;
    if (!base.empty()) {
      std::vector<std::string> names;
      fs::Error err;
      if (fs_.List(base, &names, &err)) {
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
          const std::string sub = fs_.Join(base, n);
          if (n == kBackupDir || n == kUndoDir || fs_.KindOf(sub) != fs::Kind::kDir) continue;
          // Starts at depth 1 because the base directory itself has been tested already, either as
          // the named directory or as the current one.
          if ((found = SearchTree(sub, 1, &stop)) || stopped_) break;
        }
      }
    }
  }
  if (!found && !stopped_ && opt_.path_search) {
    // Only the directories themselves are tested here; their subdirectories are not searched.
    for (const std::string& dir : places_.path_dirs) {
      if (!Poll()) break;
      if (Acceptable(dir)) {
        found = dir;
        break;
      }
      if (stopped_) break;
    }
  }
  if (!found && !stopped_ && opt_.drive_search != DriveSearch::kNone) {
    std::vector<std::string> roots;
    if (opt_.drive_search == DriveSearch::kLetters) {
      for (char c : opt_.drive_letters)
        if (places_.root_of_letter) roots.push_back(places_.root_of_letter(c));
    } else {
      roots = places_.fixed_roots;
      if (opt_.drive_search == DriveSearch::kFixedAndNetwork)
        roots.insert(roots.end(), places_.network_roots.begin(), places_.network_roots.end());
    }
    Message searching;
    searching.id = kMsgSearching;
    // The user is told of a drive search only when there is a root to search, as it can take long.
    if (!roots.empty() && Send(searching)) {
      for (const std::string& r : roots)
        if ((found = SearchTree(r, 0, &stop)) || stopped_) break;
    }
  }
  if (stopped_) return Stopped();
  if (!found && opt_.confirm && opt_.message) {
    // Ask the user to point at the system.
    std::string suggested;
    for (const auto& e : patch_.entries)
      if (patch::OpHasOld(e.op)) {
        // Offers the bare name of the first file with old content as a hint. "bin/app.exe" gives
        // "app.exe"; for a name without a slash, rfind gives npos, and adding 1 wraps to 0, which
        // keeps the whole name.
        suggested = e.path.substr(e.path.rfind('/') + 1);
        break;
      }
    Message ask;
    ask.id = kMsgFindSystem;
    ask.text = "the system to update";
    ask.text2 = suggested;
    std::string answer;
    if (!Send(ask, &answer)) return Stopped();
    // An answer that does not fit is dropped, and the run goes on as if nothing had been found.
    if (!answer.empty() && HoldsSystem(answer, false)) found = answer;
  }
  if (found) {
    target_ = *found;
    if (!Text(kMsgInfo, "The system to update was found in " + target_ + ".")) return Stopped();
    return Result::kOk;
  }
  // A named directory that exists is used anyway: planning then says exactly which file differs.
  if (!given.empty() && fs_.KindOf(given) == fs::Kind::kDir) {
    target_ = given;
    return Result::kOk;
  }
  return Fail(Result::kSystemNotFound,
              given.empty() ? "The system to update was not found."
                            : "The system to update was not found in " + given + ".");
}

// ---------------------------------------------------------------- planning

Result Run::Plan() {
  // Decides the action for each entry without changing the disk. Any conflict ends the run here,
  // so a refused update leaves no trace of its own.
  steps_.clear();
  for (const auto& e : patch_.entries) {
    Step s;
    s.entry = &e;
    s.target = Rel(e.path);
    // The engine's own names beside the files must not be the subject of an entry, and a file
    // of the same name as a staged copy or a kept original must not be overwritten by one.
    const std::string low = Lower(e.path);
    if (low.starts_with(".velmora-") || low.ends_with(kNewSuffix) || low.ends_with(kOldSuffix))
      return Fail(Result::kUnsafePath, "The patch names a file the engine reserves: " + e.path);
    if (patch::OpHasOld(e.op) && fs_.KindOf(s.target + std::string(kOldSuffix)) != fs::Kind::kNone)
      return Fail(Result::kOldFileMismatch, "A file " + e.path + std::string(kOldSuffix) +
                                                " is in the way; move it elsewhere and run the "
                                                "update again.");
    fs::Error err;
    const fs::Kind kind = fs_.KindOf(s.target);
    if (!Poll()) return Stopped();
    switch (e.op) {
      case patch::Op::kMkdir:
        if (kind == fs::Kind::kFile)
          return Fail(Result::kOldFileMismatch,
                      "A file stands where the directory " + e.path + " is to be created.");
        // A directory already in the wanted state becomes a skip, for creation as well as for
        // removal.
        s.action = kind == fs::Kind::kDir ? Action::kSkip : Action::kMkdir;
        break;
      case patch::Op::kRmdir:
        if (kind == fs::Kind::kFile)
          return Fail(Result::kOldFileMismatch, e.path + " is a file, not a directory.");
        s.action = kind == fs::Kind::kDir ? Action::kRmdir : Action::kSkip;
        break;
      default: {
        const State st = Inspect(e, s.target, &err);
        if (stopped_) return Stopped();
        switch (st) {
          // Already in its new state, for instance when the same update is applied a second time:
          // nothing to do.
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
                          "The file " + e.path + " is missing in " + target_ + ".");
            }
            break;
          case State::kUnreadable:
            // Only a file in use keeps its own result, because the user can act on that. Other
            // read errors count as a file that does not match.
            return Fail(FromFsError(err, Result::kPatchUnreadable) == Result::kFileInUse
                            ? Result::kFileInUse
                            : Result::kOldFileMismatch,
                        "The file " + e.path + " cannot be read: " + err.message);
          case State::kWrongKind:
            return Fail(Result::kOldFileMismatch, e.path + " is a directory, not a file.");
          case State::kOther:
            return Fail(Result::kOldFileMismatch,
                        e.op == patch::Op::kAdd
                            ? "The file " + e.path + " already exists with other content."
                            : "The file " + e.path +
                                  " is not the version this update expects; it may have been "
                                  "changed or belong to another version.");
        }
        // Only files that will be moved matter; one that is already up to date may stay read-only.
        if ((s.action == Action::kReplace || s.action == Action::kDelete) &&
            fs_.IsReadOnly(s.target)) {
          if (!opt_.extra_r)
            return Fail(Result::kWriteFailed, "The file " + e.path + " is read-only.");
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
    // Walks over the parents from the top: "a/b/c.txt" gives "a", then "a/b". The name after the
    // last slash is not included, which is why a directory to be created is added separately
    // below.
    for (std::size_t slash = p.find('/'); slash != std::string::npos;
         slash = p.find('/', slash + 1)) {
      const std::string parent = p.substr(0, slash);
      const fs::Kind k = fs_.KindOf(Rel(parent));
      if (k == fs::Kind::kFile)
        return Fail(Result::kOldFileMismatch,
                    "A file stands where the directory " + parent + " is needed.");
      if (k == fs::Kind::kNone && std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
        dirs.push_back(parent);
    }
    if (s.action == Action::kMkdir && std::find(dirs.begin(), dirs.end(), p) == dirs.end())
      dirs.push_back(p);
  }
  // Shorter paths first, so that parents come before children.
  std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    // Fewer slashes means higher up: "a" (0) comes before "a/b" (1). Stage makes one directory at
    // a time and needs its parent to exist.
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });
  made_dirs_ = dirs;
  return Result::kOk;
}

// ---------------------------------------------------------------- the journal

bool Run::WriteJournal(Phase phase, fs::Error* err) {
  // The phase in memory is set even when nothing goes to disk.
  journal_.phase = phase;
  if (!journal_needed_) return true;
  return SaveJournal(fs_, target_, journal_, err);
}

// Puts everything back as the journal found it and removes the journal.
Result Run::Undo(Result why) {
  std::string what;
  // If rolling back fails, that result replaces the original reason, since the half-undone tree is
  // now what matters. After a stop no text is sent, but the result still tells.
  if (journal_needed_ && !RollBack(fs_, target_, journal_, &what)) {
    if (!stopped_)
      Text(kMsgError, "The update could not be undone completely (" + what +
                          "). Run the update again to finish undoing it.");
    return Result::kRollbackFailed;
  }
  return why;
}

// ---------------------------------------------------------------- staging

Result Run::Stage() {
  journal_ = Journal{};
  journal_.patch_digest = Hex(info_.digest);
  journal_.backup = opt_.backup;
  journal_.undo = opt_.undo;
  // The journal lists all intended changes before the first one is made, so that an interrupted
  // run can be undone from it. Directories come first, in the order they are made.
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
      // Directories to be created are already listed through `made_dirs_`; skipped and ignored
      // entries change nothing and need no item.
      default:
        break;
    }
  }
  // A run with nothing to change writes nothing at all.
  journal_needed_ = !journal_.items.empty();
  fs::Error err;
  // Must succeed before anything else is written. Nothing has been made yet at this point, so the
  // failure needs no Undo.
  if (!WriteJournal(Phase::kStage, &err))
    return Fail(FromFsError(err, Result::kWriteFailed),
                "The update cannot write in " + target_ + ": " + err.message);

  for (const std::string& d : made_dirs_) {
    if (!fs_.MakeDir(Rel(d), &err)) {
      return Undo(Fail(FromFsError(err, Result::kWriteFailed),
                       "The directory " + d + " cannot be created: " + err.message));
    }
  }

  std::int32_t files = 0;
  // Counts the entries for which the loop below sends a begin message: skipped files are included,
  // directories are not.
  for (const Step& s : steps_)
    if (s.entry->op != patch::Op::kMkdir && s.entry->op != patch::Op::kRmdir) ++files;
  Message count;
  count.id = kMsgFileCount;
  count.number = files;
  std::string answer;
  if (!Send(count, &answer)) return Undo(Stopped());
  // The messenger picks the style of progress by its answer; Progress reads this flag from here
  // on.
  combine_ = answer == "COMBINE";

  for (Step& s : steps_) {
    const patch::Entry& e = *s.entry;
    if (e.op == patch::Op::kMkdir || e.op == patch::Op::kRmdir) continue;
    if (!Text(kMsgFileBegin, e.path)) return Undo(Stopped());
    constexpr int kSteps = 3;  // read the old content, build the new, write and check it
    if (s.action == Action::kMissingIgnored) {
      if (!Text(kMsgWarning, "The file " + e.path + " is missing and was left out.")) {
        return Undo(Stopped());
      }
    } else if (s.action == Action::kSkip) {
      if (!Detail(e.path + " is already up to date.")) return Undo(Stopped());
    } else if (s.action == Action::kAdd || s.action == Action::kReplace) {
      std::vector<std::uint8_t> old_data;
      // Only a patch entry is built on the old file. The others decode against empty old data, so
      // their delta must hold the complete content.
      if (e.op == patch::Op::kPatch) {
        if (!fs_.ReadFile(s.target, &old_data, &err))
          return Undo(Fail(FromFsError(err, Result::kOldFileMismatch),
                           "The file " + e.path + " cannot be read: " + err.message));
        // Read again for the delta, so it must be checked again: it may have changed since.
        crypto::Sha256Digest old_hash;
        if (!HashBuffer(old_data, &old_hash)) return Undo(Stopped());
        if (old_hash != e.old_hash)
          return Undo(Fail(Result::kOldFileMismatch,
                           "The file " + e.path + " changed while the update was running."));
      }
      // Marks the first part as finished. In combined mode this is 32768 / 3 = 10922, also for
      // files that had nothing to read.
      if (!Progress(0, kSteps, 1, 1)) return Undo(Stopped());
      std::uint64_t out_size = 0;
      std::string cerr;
      // The size the delta claims must equal the size in the entry before a buffer of that size is
      // allocated. When only the sizes differ, `cerr` is empty and the text ends without a reason.
      if (!codec::DeltaOutputSize(e.data, &out_size, &cerr) || out_size != e.new_size)
        return Undo(Fail(Result::kBadDelta, "The patch data for " + e.path + " cannot be decoded" +
                                                (cerr.empty() ? "." : ": " + cerr)));
      std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
      if (!Rebuild(e, old_data, out, 1, kSteps, &cerr)) {
        if (stopped_) return Undo(Stopped());
        return Undo(Fail(Result::kBadDelta,
                         "The patch data for " + e.path + " cannot be decoded: " + cerr));
      }
      if (!Progress(1, kSteps, 1, 1)) return Undo(Stopped());
      crypto::Sha256Digest new_hash;
      if (!HashBuffer(out, &new_hash)) return Undo(Stopped());
      // Checked in memory first, so a wrong result is not written to disk at all.
      if (new_hash != e.new_hash)
        return Undo(Fail(Result::kNewFileMismatch,
                         "The new " + e.path + " does not match the patch's checksum."));
      const std::string staged = s.target + std::string(kNewSuffix);
      if (!fs_.WriteFile(staged, out, &err)) {
        fs::Error ignored;
        // Takes away whatever part of the file was written; an error in this is ignored, because
        // the write error is the one to report.
        fs_.RemoveFile(staged, &ignored);
        return Undo(Fail(FromFsError(err, Result::kWriteFailed),
                         "The new " + e.path + " cannot be written: " + err.message));
      }
      // Read back: what counts is what the disk holds.
      crypto::Sha256Digest back;
      if (!HashFile(staged, out.size(), &back, &err, 2, kSteps)) {
        // HashFile gives false for a stop as well, which must not be reported as a disk error.
        if (stopped_) return Undo(Stopped());
        return Undo(Fail(Result::kWriteFailed,
                         "The new " + e.path + " cannot be read back: " + err.message));
      }
      if (back != e.new_hash)
        return Undo(Fail(Result::kWriteFailed,
                         "The new " + e.path + " was not stored correctly on the disk."));
      // Set on the staged copy after the check, so that the file already has its time when Commit
      // renames it into place. A time of 0 in the entry leaves the file's time alone.
      if (opt_.timezone_check && e.mtime != 0 && !fs_.SetModTime(staged, e.mtime, &err))
        return Undo(
            Fail(Result::kWriteFailed, "The time of " + e.path + " cannot be set: " + err.message));
    }
    // Brings the bar to its end, in combined mode (2 * 32768 + 32768) / 3 = 32768. Skipped files
    // and empty ones, which reported little or nothing, end there too.
    if (!Progress(kSteps - 1, kSteps, 1, 1)) return Undo(Stopped());
    Message end;
    end.id = kMsgFileEnd;
    if (!Send(end)) return Undo(Stopped());
  }
  return Result::kOk;
}

// ---------------------------------------------------------------- committing

Result Run::Commit() {
  fs::Error err;
  // The phase must be on disk before the first original moves.
  if (!WriteJournal(Phase::kCommit, &err))
    return Undo(Fail(FromFsError(err, Result::kWriteFailed),
                     "The update cannot write in " + target_ + ": " + err.message));
  for (Step& s : steps_) {
    // Every move is a moment at which the user may still stop: poll each time.
    if (!Poll(true)) return Undo(Stopped());
    const std::string staged = s.target + std::string(kNewSuffix);
    const std::string aside = s.target + std::string(kOldSuffix);
    if (s.clear_read_only && !fs_.ClearReadOnly(s.target, &err))
      return Undo(Fail(Result::kWriteFailed,
                       "The file " + s.entry->path + " cannot be made writable: " + err.message));
    switch (s.action) {
      case Action::kAdd:
        if (!fs_.Rename(staged, s.target, false, &err))
          return Undo(
              Fail(FromFsError(err, Result::kWriteFailed),
                   "The file " + s.entry->path + " cannot be put in place: " + err.message));
        break;
      case Action::kReplace:
      case Action::kDelete:
        // The original goes aside before the new file takes its name, so its content stays on disk
        // under the kept name and can be put back.
        if (!fs_.Rename(s.target, aside, true, &err)) {
          // A file in use is put off instead of failing the update, unless the options forbid it.
          // It stays under its own name, and its new version stays staged.
          if (err.status == fs::Status::kInUse && opt_.in_use != InUseMode::kError) {
            s.deferred = true;  // replaced at the next restart, after everything else succeeded
            break;
          }
          if (err.status == fs::Status::kInUse)
            return Undo(Fail(Result::kFileInUse, "The file " + s.entry->path +
                                                     " is in use by another program. Close it "
                                                     "and run the update again."));
          return Undo(Fail(FromFsError(err, Result::kWriteFailed),
                           "The file " + s.entry->path + " cannot be replaced: " + err.message));
        }
        // A delete ends with the move aside; a replacement also needs the staged file moved in.
        if (s.action == Action::kReplace && !fs_.Rename(staged, s.target, false, &err))
          return Undo(
              Fail(FromFsError(err, Result::kWriteFailed),
                   "The file " + s.entry->path + " cannot be put in place: " + err.message));
        break;
      // Directories need no move: new ones were made in Stage, and those to be removed are so far
      // only listed in the journal.
      default:
        break;
    }
  }
  // A second pass, so that nothing is scheduled for the restart while an ordinary move can still
  // fail.
  for (Step& s : steps_) {
    if (!s.deferred) continue;
    // An empty source asks for the target to be removed at the restart instead of replaced.
    const std::string from =
        s.action == Action::kReplace ? s.target + std::string(kNewSuffix) : std::string();
    if (!fs_.ReplaceAtRestart(from, s.target, &err))
      return Undo(
          Fail(Result::kFileInUse,
               "The file " + s.entry->path + " is in use and cannot be replaced: " + err.message));
    any_deferred_ = true;
    // Changes the journal in memory; it reaches the disk when Finish writes the next phase, before
    // Complete works from it.
    journal_.Mark(s.entry->path, ItemKind::kDeferred);
  }
  return Result::kOk;
}

// Writes the last phase, lets Complete deal with the originals and then reports. Up to that write
// a failure still undoes the update; after it, problems only give warnings.
Result Run::Finish() {
  fs::Error err;
  // From here on the new version is in place; what follows only tidies up, and a failure in it
  // loses nothing (the next run completes it from the journal).
  if (!WriteJournal(Phase::kDone, &err))
    return Undo(Fail(FromFsError(err, Result::kWriteFailed),
                     "The update cannot write in " + target_ + ": " + err.message));
  std::string what;
  if (journal_needed_ && !Complete(fs_, target_, journal_, &what))
    Text(kMsgWarning, "Some files of the old version could not be removed: " + what);
  for (const Step& s : steps_) {
    // A directory that was to go but is still there gets its own warning, and the result stays a
    // success.
    if (s.action == Action::kRmdir && fs_.KindOf(s.target) == fs::Kind::kDir)
      Text(kMsgWarning, "The directory " + s.entry->path + " was left in place: it is not empty.");
  }
  for (const Step& s : steps_) {
    if (s.action == Action::kSkip || s.action == Action::kMissingIgnored) continue;
    const char* verb = s.action == Action::kAdd       ? "Added "
                       : s.action == Action::kDelete  ? "Removed "
                       : s.action == Action::kReplace ? "Updated "
                       : s.action == Action::kMkdir   ? "Created directory "
                                                      : "Removed directory ";
    if (!Detail(verb + s.entry->path + (s.deferred ? " (at the next restart)." : ".")))
      break;  // too late to stop: the update is complete
  }
  return Result::kOk;
}

// Puts right what an earlier run left in `dir`, going by the phase in its journal: a run in its
// last phase is completed, one in an earlier phase is rolled back. Without a journal there is
// nothing to do. A journal that cannot be read ends the run, because working on top of an unknown
// state could lose the originals.
Result Run::Recover(const std::string& dir) {
  Journal j;
  fs::Error err;
  const std::string path = fs_.Join(dir, kJournalName);
  if (fs_.KindOf(path) == fs::Kind::kNone) return Result::kOk;
  std::string what;
  if (!LoadJournal(fs_, dir, &j, &what))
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

// ---------------------------------------------------------------- the run

Result Run::Go(std::string_view line) {
  std::string err;
  const bool parsed = ParseOptions(line, fs_, &opt_, &err);
  // The first message is always the empty title text: the question about the code page.
  Message first;
  first.id = kMsgTitle;
  if (!Send(first)) return Stopped();
  // A bad command line is reported only now, because the title message has to come first.
  if (!parsed) return Fail(Result::kBadCommandLine, "The update cannot start: " + err);
  if (opt_.message && !Text(kMsgTitle, "Velmora Patch Engine\nVelmora Binary Update\n"))
    return Stopped();
  if (Result r = LoadPatch(); r != Result::kOk) return r;
  if (opt_.message &&
      !Text(kMsgTitle, "Applying update " + Hex(std::span(info_.digest).first(6)) + " (" +
                           std::to_string(patch_.entries.size()) + " entries)"))
    return Stopped();
  // An interrupted earlier run in the named directory is put right before anything is looked at.
  if (!opt_.target_dir.empty() && fs_.KindOf(opt_.target_dir) == fs::Kind::kDir)
    if (Result r = Recover(opt_.target_dir); r != Result::kOk) return r;
  if (Result r = Locate(); r != Result::kOk) return r;
  // Locate may have settled on another directory, and that one can hold a journal of its own. It
  // has to be put right before Plan looks at the files, as Plan would otherwise judge a
  // half-changed tree.
  if (target_ != opt_.target_dir)
    if (Result r = Recover(target_); r != Result::kOk) return r;
  if (Result r = Plan(); r != Result::kOk) return r;
  if (Result r = Stage(); r != Result::kOk) return r;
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
    // The message is sent whenever files wait for a restart, but the result says so only in the
    // mode that asks for a warning. Otherwise the run returns plain success.
    restart.id = kMsgRestartNeeded;
    Send(restart);
    if (opt_.in_use == InUseMode::kDelayAndWarn) return Result::kRestartNeeded;
  }
  return Result::kOk;
}

}  // namespace

// ---------------------------------------------------------------- command line

bool ParseOptions(std::string_view command_line, fs::FileSystem& f, Options* o, std::string* err) {
  *o = Options{};
  // Parts are taken in order. For a repeated switch the last one counts; for names, the first
  // existing directory and the first existing file are kept and later ones ignored.
  for (const EnginePart& part : SplitEngineCommandLine(command_line)) {
    if (IsSwitch(part)) {
      const EngineSwitch s = ParseSwitch(part.text);
      const bool on = !s.negated;
      switch (s.letter) {
        case 'z':
          o->from_executable = on;
          break;
        case 'a':
          o->no_additional_disks = !on;
          break;
        case 'r':
          o->extra_r = on;
          break;
        case 'b':
          o->backup = on;
          break;
        case 'c':
          o->confirm = on;
          break;
        case 'e':
          o->error_file = on;
          break;
        case 'i':
          o->ignore_missing = on;
          break;
        case 'p':
          o->path_search = on;
          break;
        case 's':
          o->subdir_search = on;
          break;
        case 't':
          o->timezone_check = on;
          break;
        case 'u':
          o->undo = on;
          break;
        case 'm':
          o->message = on;
          break;
        // Only the plain form does something; a negated one leaves the in-use mode as it is.
        case 'w':
          if (on) o->in_use = InUseMode::kDelayAndWarn;
          break;
        // One letter with two uses: negated, it makes a file in use an error; otherwise it selects
        // the drives to search. "**" takes fixed and network drives, "*" fixed ones, and anything
        // else is read as drive letters.
        case 'd':
          if (!on) {
            o->in_use = InUseMode::kError;
          } else if (s.rest == "**") {
            o->drive_search = DriveSearch::kFixedAndNetwork;
          } else if (s.rest == "*") {
            o->drive_search = DriveSearch::kFixed;
          } else {
            o->drive_letters.clear();
            // Keeps only letters, in upper case: "c:d" gives "CD". If none remain, drives are not
            // searched.
            for (char c : s.rest) {
              if (c >= 'a' && c <= 'z') c = char(c - 32);
              if (c >= 'A' && c <= 'Z') o->drive_letters += c;
            }
            o->drive_search = o->drive_letters.empty() ? DriveSearch::kNone : DriveSearch::kLetters;
          }
          break;
        default:
          break;  // switches of other engines are accepted and have no effect
      }
      continue;
    }
    if (part.text.empty()) continue;
    // What the name refers to on disk decides its role, not its position on the line.
    const fs::Kind k = f.KindOf(part.text);
    if (k == fs::Kind::kDir) {
      if (o->target_dir.empty()) o->target_dir = part.text;
    } else if (k == fs::Kind::kFile) {
      if (o->patch_file.empty()) o->patch_file = part.text;
    } else {
      // A named directory that does not exist (yet) still names where the system should be:
      // the search may find it elsewhere, or the run ends with "not found in" that name.
      if (part.quoted) o->missing_names.push_back(part.text);
    }
  }
  // Used only when no existing directory was named. Unquoted names that do not exist were not
  // collected, so they cannot end up here.
  if (o->target_dir.empty() && !o->missing_names.empty()) o->target_dir = o->missing_names[0];
  if (o->patch_file.empty()) {
    *err = "no patch file is named on the command line.";
    return false;
  }
  return true;
}

namespace {

// Deletes the contents before the directory itself and stops at the first failure, leaving the
// rest in place.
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
    // The preceding character must be a line end, or the list must be this line alone, so that the
    // id is not cut from the end of a longer line. With "aaa", "bbb" as lines and id "bbb", the
    // line "aaa" is left.
    if (list.size() >= line.size() && list.ends_with(line) &&
        (list.size() == line.size() || list[list.size() - line.size() - 1] == '\n'))
      list.resize(list.size() - line.size());
    ok = list.empty() ? f.RemoveFile(list_path, &err) : WriteAtomically(f, list_path, list, &err);
  }
  // If the list could not be changed, the store is still listed and must keep its files.
  if (!ok) return false;
  std::vector<std::string> names;
  if (f.KindOf(undo_root) == fs::Kind::kDir && f.List(undo_root, &names, &err)) {
    for (const std::string& n : names) {
      const std::string path = f.Join(undo_root, n);
      if (n == "latest" || n == "latest.tmp" || f.KindOf(path) != fs::Kind::kDir) continue;
      // Still listed, so it is an earlier version that can be restored later.
      if (list.find(n + "\n") != std::string::npos) continue;
      // RemoveTree stands first in the expression, so the remaining stores are still tried after
      // one has failed.
      ok = RemoveTree(f, path, &err) && ok;
    }
  }
  // The folder goes only when the list is gone too. Its removal is a courtesy: a failure here does
  // not change the result.
  if (f.KindOf(list_path) == fs::Kind::kNone && f.KindOf(undo_root) == fs::Kind::kDir)
    f.RemoveDir(undo_root, &err);
  return ok;
}

}  // namespace

// Puts back the most recently kept version. It first settles any open journal, then takes the last
// id from the list, moves the stored originals beside their files and lets RollBack do the actual
// restoring from a journal made for it. After that the store is tidied away, so a further call
// restores the version before.
Result RestoreUndo(const std::string& target_dir, Messenger& messenger, fs::FileSystem& f) {
  std::string ignored;
  auto say = [&](std::int32_t id, std::string text) {
    Message m;
    m.id = id;
    m.text = std::move(text);
    return messenger.Send(m, &ignored);
  };
  fs::Error err;
  std::string what;
  // An interrupted apply or restore is put right first; a restore that was cut off is finished
  // by that and only needs its kept version tidied away.
  if (f.KindOf(f.Join(target_dir, kJournalName)) != fs::Kind::kNone) {
    Journal j;
    if (!LoadJournal(f, target_dir, &j, &what) ||
        !(j.phase == Phase::kDone ? Complete(f, target_dir, j, &what)
                                  : RollBack(f, target_dir, j, &what))) {
      say(kMsgError, "An unfinished update in " + target_dir + " cannot be put right: " + what);
      return Result::kRollbackFailed;
    }
    // The open journal came from a restore, so the work is now done. Going on would restore one
    // version too many.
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
  // New versions stand at the end of the list, so the last line is wanted. With two ids of 16
  // digits, the line end is at index 16 and the id starts at 17; with one id there is no line end
  // and it starts at 0.
  const std::size_t nl = list.rfind('\n');
  const std::string id = list.substr(nl == std::string::npos ? 0 : nl + 1);
  list.resize(nl == std::string::npos ? 0 : nl + 1);
  // The id becomes part of a path, so exactly 16 lower-case hex digits are accepted, which leaves
  // no room for a slash or dots.
  if (id.size() != 16 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
    say(kMsgError, "The list of kept versions in " + target_dir + " is damaged.");
    return Result::kCorrupt;
  }
  const std::string store_rel = std::string(kUndoDir) + "/" + id;
  Journal saved;
  // Each store holds the journal of the update that filled it; its items tell which files were
  // changed and how.
  if (!LoadJournal(f, f.Join(target_dir, store_rel), &saved, &what)) {
    say(kMsgError, "The kept version in " + target_dir + " cannot be read: " + what);
    return Result::kCorrupt;
  }
  // The saved originals go back beside their files as kept originals first; then the journal of
  // a commit in progress makes the ordinary rollback put them in place and remove added files.
  // Cut off at any point, the next apply's rollback finishes the restore.
  Journal restore = saved;
  // RollBack is to treat the update as unfinished. The `restore` mark tells a later run that
  // rolling back this journal completes a restore, and with `undo` and `backup` off it does not
  // ask for another kept copy.
  restore.phase = Phase::kCommit;
  restore.undo = restore.backup = false;
  restore.restore = true;
  restore.items.clear();
  for (const JournalItem& item : saved.items) {
    if (item.kind == ItemKind::kDeferred) {
      if (!say(kMsgWarning, "The file " + item.path +
                                " was replaced at a restart; its earlier version was not kept."))
        return Result::kStopped;
      // Left out of the new journal, so the rollback does not touch this file.
      continue;
    }
    if (item.kind == ItemKind::kReplaced || item.kind == ItemKind::kDeleted) {
      const std::string kept = f.Join(target_dir, store_rel + "/" + item.path);
      const std::string aside = f.Join(target_dir, item.path) + std::string(kOldSuffix);
      if (f.KindOf(kept) == fs::Kind::kFile) {
        // A deleted file's directory may have gone with the update, so it is made again before the
        // file can be moved there. A replaced file still has its directory.
        if (item.kind == ItemKind::kDeleted && item.path.find('/') != std::string::npos &&
            !MakeDirs(f, target_dir, item.path.substr(0, item.path.rfind('/')), &err)) {
          say(kMsgError, "The earlier version cannot be restored: " + err.message);
          return Result::kWriteFailed;
        }
        if (!f.Rename(kept, aside, true, &err)) {
          say(kMsgError, "The earlier version cannot be restored: " + err.message);
          return Result::kWriteFailed;
        }
      } else if (f.KindOf(aside) != fs::Kind::kFile) {
        say(kMsgWarning, "The earlier version of " + item.path + " is missing.");
        continue;
      }
    }
    // Added files and directories have nothing in the store; their items are passed on for the
    // rollback to remove.
    restore.items.push_back(item);
  }
  // The journal is saved before the rollback starts, so that a restore cut off during it can be
  // finished from the journal later.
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

Result RunEngine(std::string_view command_line, Messenger& messenger, fs::FileSystem& fs,
                 const SearchPlaces& places) {
  // A new Run for each call, so no state carries over from one apply to the next. It keeps
  // references to the messenger, the file system and the places, which only need to last for this
  // call.
  Run run(messenger, fs, places);
  return run.Go(command_line);
}

}  // namespace velmora::engine
