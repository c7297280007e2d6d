// The apply run's shared inside: the class Run that carries one apply from the command line to the
// finished tree, and the small helpers its phases share. Each phase lives in its own file
// (load_patch, locate, plan, stage, commit, recovery); this header is what they have in common.
// Nothing outside the engine's core includes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/engine.h"
#include "patchengine/core/journal.h"
#include "patchengine/core/patch_format.h"
#include "patchengine/core/worker.h"

namespace velmora::engine::detail {

using patch::Result;

constexpr std::int32_t kFullProgress = 32768;
constexpr std::int32_t kProgressStep = kFullProgress / 128;

inline std::string Hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

inline std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return o;
}

inline Result FromFsError(const fs::Error& e, Result fallback) {
  switch (e.status) {
    case fs::Status::kInUse:
      return Result::kFileInUse;
    case fs::Status::kDiskFull:
    case fs::Status::kAccessDenied:
      return Result::kWriteFailed;
    case fs::Status::kLink:
      return Result::kLinkFound;
    default:
      return fallback;
  }
}

// The first name on the way from `dir` to `relative` (or `relative` itself) that is a link or
// reparse point, as a full path; `relative` in full when none is.
std::string FirstLink(fs::FileSystem& f, const std::string& dir, std::string_view relative);
// A journal that names a path through a link (or lies in a store that is one): the path, else "".
std::string LinkInJournal(fs::FileSystem& f, const std::string& dir, const Journal& j);

// A patch's relative path ('/'-separated) in the form the end user knows from Windows, for every
// message that names one. Full paths from the file system are shown as they come.
inline std::string ShownPath(std::string_view relative) {
  std::string s(relative);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Removes a file or a directory with everything below it.
bool RemoveTree(fs::FileSystem& f, const std::string& path, fs::Error* err);
// Removes a restored store of kept originals and its line in the list of kept versions.
bool TidyRestored(fs::FileSystem& f, const std::string& target_dir, const std::string& id);

// How one entry is to be carried out, decided before anything is changed.
enum class Action { kSkip, kAdd, kReplace, kDelete, kMkdir, kRmdir, kMissingIgnored };

struct Step {
  const patch::Entry* entry = nullptr;
  Action action = Action::kSkip;
  std::string target;      // full path
  std::string old_target;  // full path of the old content a patch is built from (usually target)
  bool deferred = false;   // in use: replaced at the next restart
  bool kept = false;       // in use and not removable at the restart either: left in place
  bool clear_read_only = false;
};

class Run {
 public:
  Run(Messenger& m, fs::FileSystem& f, const SearchPlaces& places)
      : m_(m), fs_(f), places_(places), last_poll_(Clock::now()) {}

  Result Go(std::string_view line);
  // Ends a run that an exception (running out of memory, in practice) cut off anywhere: the
  // journal, if one was written, puts the tree back, then the user is told. Throws nothing.
  Result AfterException(bool out_of_memory) noexcept;

 private:
  using Clock = std::chrono::steady_clock;

  // --- messages (run.cpp) ---
  bool Send(Message msg, std::string* answer = nullptr);
  bool Text(std::int32_t id, std::string text);
  // The idle poll, at most every two milliseconds so that a Cancel is seen at once without the
  // callback dominating the work.
  bool Poll(bool always = false);
  // A step's share of the file's progress. Reported when it has moved by kProgressStep since the
  // last report, went back (a new file or step), or reached the step's end; in between only the
  // idle poll runs. Under Wine every message is a round trip to the wineserver and a repaint,
  // and a bar of a few hundred pixels cannot show finer steps.
  bool Progress(int step, int steps, std::int64_t done, std::int64_t total);
  Result Fail(Result code, const std::string& text);
  Result Stopped() { return Result::kStopped; }
  bool Detail(const std::string& text);

  // --- steps of the run, one file per phase ---
  Result LoadPatch();
  bool SendTitleTexts();  // once the patch data is checked, before any password is asked for
  Result Locate();
  struct Recognition {
    bool journal = false;                // an interrupted apply of this patch is there
    int present = 0;                     // expected files there in their old or new state
    int checks = 0, checks_present = 0;  // check entries, and those there with their content
    bool changes_in_place = false;       // the patch patches or replaces a file
    // Recognised: by a file changed in place; for an update that changes none, by every one of
    // its check files (a single large unchanged file may well sit elsewhere too, a runtime
    // library in the Windows folder).
    bool Enough() const {
      if (changes_in_place || checks == 0) return present > 0;
      return checks_present == checks;
    }
    bool conflict = false;
    std::string in_use;  // the first expected file that another program holds open
    std::string link;    // the first link or reparse point met on the way to one (a full path)
  };
  Recognition Recognise(const std::string& dir);
  bool HoldsJournalOfThisPatch(const std::string& dir);
  bool ExpectsAnything() const;
  bool HoldsSystem(const std::string& dir);
  std::string ExpectedFilesText() const;
  bool Acceptable(const std::string& dir);
  std::optional<std::string> SearchTree(const std::string& root, int depth, bool* stop);
  Result Plan();
  Result PlanFromSource(const patch::Entry& e, Step* s);
  Result Stage();
  Result Commit();
  Result Finish();
  void StartOver();
  Result Recover(const std::string& dir);
  // --- old files read once (held_files.cpp) ---
  // The hash of an existing file of `size` bytes: from the reader kept since it was hashed,
  // unless that reader sees a change (or, with `certain`, cannot rule one out); otherwise read
  // and hashed, and the reader kept. Progress as the step's share with `step` >= 0, idle polls
  // otherwise.
  //
  // With `expected` (the content the caller would rebuild from), a large file that the platform
  // keeps writers out of may instead be taken as holding it while a worker hashes it beside the
  // rest of the work; Settle then says whether it does. Before anything of the user's is replaced,
  // and before any failure is reported, every such hash is settled: a file that did not hold the
  // expected content makes the run undo its work and start over from locating, with every hash
  // taken on the spot, so that what the user is told is what that run finds.
  bool HashOld(const std::string& path, std::uint64_t size, crypto::Sha256Digest* out,
               fs::Error* err, bool certain = false, int step = -1, int steps = 1,
               const crypto::Sha256Digest* expected = nullptr);
  bool HashReader(fs::FileReader& r, crypto::Sha256Digest* out, fs::Error* err, int step,
                  int steps);
  // Waits for every hash taken beside the work (answering the idle poll). False when one of
  // them found other content or could not read the file (the run then starts over), or when the
  // user stopped the run meanwhile.
  bool Settle();
  // The kept reader of `path`, if any.
  fs::FileReader* Held(const std::string& path);
  // Lets the kept readers go: of one path before the file is moved, of every path outside the
  // installation once it is found, or all.
  void Release(const std::string& path) { held_.erase(path); }
  void ReleaseOutside(const std::string& dir);
  void ReleaseAll() { held_.clear(); }

  // --- staging (stage.cpp) ---
  Result StageFile(const Step& s);
  enum class State { kMissing, kOld, kNew, kOther, kWrongKind, kUnreadable };
  State Inspect(const patch::Entry& e, const std::string& path, fs::Error* err);
  bool WriteJournal(Phase phase, fs::Error* err);
  // The result of a run whose new version is wholly in place.
  Result Finished() const;
  std::string Rel(std::string_view relative) const { return fs_.Join(target_, relative); }
  // Rolls back from the journal, then sends `text` (if any) as the error: every failure after
  // the first change ends here.
  Result Abort(Result code, const std::string& text = {});

  Messenger& m_;
  fs::FileSystem& fs_;
  const SearchPlaces& places_;
  Clock::time_point last_poll_;
  std::int32_t last_progress_ = -1;  // the value of the last progress report; -1: none yet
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
  std::size_t search_count_ = 0;
  std::string in_use_;  // a file found held open while locating
  std::string link_;    // a link found inside a place looked at while locating
  bool any_deferred_ = false;
  bool journal_needed_ = true;
  bool journal_saved_ = false;  // a journal of this run is on the disk
  Phase saved_phase_ = Phase::kStage;
  bool in_place_ = false;  // the new version is wholly in place; only closing work remains
  // A held file's hash being taken on a worker (held_files.cpp). The reader is read from both
  // threads at once, which every file system's reader allows (positioned reads).
  struct PendingHash {
    fs::FileReader* reader = nullptr;
    std::atomic<bool> stop{false};
    bool ok = false;  // written by the worker before it ends, read after Wait says it ended
    crypto::Sha256Digest digest{};
    std::unique_ptr<Worker> worker;  // last: waited for before the rest goes
    ~PendingHash();                  // stops the worker and waits for it
    static void Task(void* self) noexcept;
  };
  struct HeldFile {
    std::unique_ptr<fs::FileReader> reader;
    crypto::Sha256Digest digest;  // while a hash is pending: the content it was taken for
    // Destroyed first: its worker stops reading before the reader goes.
    std::unique_ptr<PendingHash> pending;
  };
  std::map<std::string, HeldFile> held_;  // full path -> the reader it was hashed through
  bool speculate_ = true;    // a hash may still be taken beside the work (not after a start over)
  bool start_over_ = false;  // a hash taken beside the work found the file other than expected
};

}  // namespace velmora::engine::detail
