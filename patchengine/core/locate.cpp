// Locating the installed system: the named directory, or the places the search switches name
// (near the updater, sub-directories, PATH, drives), each checked against the files the patch
// expects, and confirmed with the user when asked to.
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

namespace {

constexpr int kMaxSearchDepth = 12;
constexpr std::size_t kMaxSearchDirs = 200000;

}  // namespace

// True when `dir` has every file the patch expects in its old (or already new) state. With
// `need_present`, at least one of them must be there (a search must not stop at any directory).
bool Run::HoldsSystem(const std::string& dir, bool need_present) {
  if (fs_.KindOf(dir) != fs::Kind::kDir) return false;
  // This very patch was cut off there, in the middle of its commit perhaps, with files moved
  // aside: the recovery that follows the locate puts the directory right from the journal.
  if (Journal j; fs_.KindOf(fs_.Join(dir, kJournalName)) == fs::Kind::kFile) {
    std::string ignored;
    if (LoadJournal(fs_, dir, &j, &ignored) && j.patch_digest == Hex(info_.digest)) return true;
  }
  int present = 0;
  for (const auto& e : patch_.entries) {
    if (!patch::OpHasOld(e.op)) continue;
    fs::Error err;
    const State s = Inspect(e, fs_.Join(dir, e.path), &err);
    if (stopped_) return false;
    if (s == State::kOld || s == State::kNew) {
      ++present;
      continue;
    }
    if (s == State::kMissing && (opt_.ignore_missing || e.op == patch::Op::kDelete)) continue;
    return false;
  }
  return present > 0 || !need_present;
}

// A found directory, confirmed with the user when "-CONFIRM" is on.
bool Run::Acceptable(const std::string& dir) {
  if (!HoldsSystem(dir, true)) return false;
  if (!opt_.confirm) return true;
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

std::optional<std::string> Run::SearchTree(const std::string& root, int depth, bool* stop) {
  if (stopped_ || ++search_count_ > kMaxSearchDirs) return std::nullopt;
  if (!Poll()) return std::nullopt;
  if (Acceptable(root)) return root;
  if (stopped_ || depth >= kMaxSearchDepth) return std::nullopt;
  std::vector<std::string> names;
  fs::Error err;
  if (!fs_.List(root, &names, &err)) return std::nullopt;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n == kBackupDir || n == kUndoDir) continue;
    const std::string sub = fs_.Join(root, n);
    if (fs_.KindOf(sub) != fs::Kind::kDir) continue;
    if (auto found = SearchTree(sub, depth + 1, stop)) return found;
    if (stopped_) return std::nullopt;
  }
  return std::nullopt;
}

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
          if ((found = SearchTree(sub, 1, &stop)) || stopped_) break;
        }
      }
    }
  }
  if (!found && !stopped_ && opt_.path_search) {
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
        suggested = e.path.substr(e.path.rfind('/') + 1);
        break;
      }
    Message ask;
    ask.id = kMsgFindSystem;
    ask.text = "the system to update";
    ask.text2 = suggested;
    std::string answer;
    if (!Send(ask, &answer)) return Stopped();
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

}  // namespace velmora::engine::detail
