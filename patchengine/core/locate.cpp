// Locating the installed system: the named directory, or the places the search switches name
// (near the updater, sub-directories, PATH, drives), each checked against the files the patch
// expects, and confirmed with the user when asked to.
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

namespace {

constexpr int kMaxSearchDepth = 12;
constexpr std::size_t kMaxSearchDirs = 200000;

}  // namespace

// What a directory shows of the installation the patch expects. It is recognised when at least
// one file that the patch changes in place or names as a check is there with the content the
// patch expects (a removed file, or an added one in its new form, counts only when there is no
// such file); it conflicts when an expected file has
// other content, is a directory, cannot be read, or is missing without "-IGNOREMISSING".
Run::Recognition Run::Recognise(const std::string& dir) {
  Recognition r;
  if (fs_.KindOf(dir) != fs::Kind::kDir) return r;
  // Looked at as the installation it may be: nothing in it is read through a link.
  fs::Error root_err;
  if (!fs_.SetRoot(dir, &root_err)) return r;
  if (HoldsJournalOfThisPatch(dir)) {
    r.journal = true;
    return r;
  }
  // A file that the update adds or removes may sit elsewhere with the same content (a shared
  // runtime library in the Windows folder), so it is evidence only for a patch that has no file to
  // change in place or to check.
  const auto in_place = [](const patch::Entry& e) {
    return e.op == patch::Op::kPatch || e.op == patch::Op::kReplace || e.op == patch::Op::kCheck;
  };
  const bool any_in_place = std::any_of(patch_.entries.begin(), patch_.entries.end(), in_place);
  for (const auto& e : patch_.entries) {
    const bool expected = patch::OpHasOld(e.op);
    if (!expected && e.op != patch::Op::kAdd) continue;
    // A check file is evidence only: another content there is no conflict.
    const bool binding = expected && e.op != patch::Op::kCheck;
    if (e.op == patch::Op::kCheck) ++r.checks;
    if (e.op == patch::Op::kPatch || e.op == patch::Op::kReplace) r.changes_in_place = true;
    fs::Error err;
    State s = Inspect(e, fs_.Join(dir, e.path), &err);
    // A renamed file is expected under its old name, unless it is already in place.
    if (!e.source.empty() && s != State::kNew && s != State::kOld)
      s = Inspect(e, fs_.Join(dir, e.source), &err);
    if (stopped_) return r;
    switch (s) {
      case State::kOld:
      case State::kNew:
        if (in_place(e) || !any_in_place) ++r.present;
        if (e.op == patch::Op::kCheck) ++r.checks_present;
        break;
      case State::kMissing:
        if (binding && e.op != patch::Op::kDelete && !opt_.ignore_missing) r.conflict = true;
        break;
      case State::kUnreadable:
        if (err.status == fs::Status::kInUse && r.in_use.empty())
          r.in_use = e.source.empty() ? e.path : e.source;
        if (err.status == fs::Status::kLink && r.link.empty())
          r.link = FirstLink(fs_, dir, e.source.empty() ? e.path : e.source);
        if (binding) r.conflict = true;
        break;
      case State::kOther:
      case State::kWrongKind:
        if (binding) r.conflict = true;
        break;
    }
  }
  return r;
}

bool Run::HoldsJournalOfThisPatch(const std::string& dir) {
  if (fs_.KindOf(fs_.Join(dir, kJournalName)) != fs::Kind::kFile) return false;
  Journal j;
  std::string what;
  return LoadJournal(fs_, dir, &j, &what) && j.patch_digest == Hex(info_.digest);
}

bool Run::ExpectsAnything() const {
  for (const auto& e : patch_.entries)
    if (patch::OpHasOld(e.op)) return true;
  return false;
}

// True when `dir` is the installation: it holds an interrupted apply of this very patch (which
// recovery puts right first), or it is recognised without conflict. A file found in use on the
// way is remembered, so that a search that finds nothing can say why.
bool Run::HoldsSystem(const std::string& dir) {
  const Recognition r = Recognise(dir);
  if (!r.in_use.empty() && in_use_.empty()) in_use_ = fs_.Join(dir, r.in_use);
  if (!r.link.empty() && link_.empty()) link_ = r.link;
  return r.journal || (r.Enough() && !r.conflict);
}

// A found directory, confirmed with the user when "-CONFIRM" is on.
bool Run::Acceptable(const std::string& dir) {
  if (!HoldsSystem(dir)) return false;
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
    // The engine's own folders (kept versions, a working folder waiting for a restart) hold copies
    // of installed files, never an installation.
    if (n.starts_with(".velmora-")) continue;
    const std::string sub = fs_.Join(root, n);
    // A link is not descended into: what it leads to is not below the place searched.
    if (fs_.KindOf(sub) != fs::Kind::kDir || fs_.IsLink(sub)) continue;
    if (auto found = SearchTree(sub, depth + 1, stop)) return found;
    if (stopped_) return std::nullopt;
  }
  return std::nullopt;
}

Result Run::Locate() {
  const std::string& given = opt_.target_dir;
  // A named directory with some of the expected files but others changed is still the user's
  // choice: planning then says exactly which file differs.
  bool given_partly = false;
  if (!given.empty()) {
    const Recognition r = Recognise(given);
    if (stopped_) return Stopped();
    if (!r.in_use.empty()) in_use_ = fs_.Join(given, r.in_use);
    if (!r.link.empty()) link_ = r.link;
    // A patch that expects no file at all (made from an empty tree) cannot recognise anything;
    // the directory the user named is then taken as it is.
    if (r.journal || (r.Enough() && !r.conflict) ||
        (!ExpectsAnything() && fs_.KindOf(given) == fs::Kind::kDir)) {
      target_ = given;
      return Result::kOk;
    }
    given_partly = r.Enough();
  }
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
          if (n.starts_with(".velmora-") || fs_.KindOf(sub) != fs::Kind::kDir || fs_.IsLink(sub))
            continue;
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
    if (!answer.empty() && HoldsSystem(answer)) found = answer;
  }
  if (found) {
    target_ = *found;
    if (!Text(kMsgInfo, "The system to update was found in " + target_ + ".")) return Stopped();
    return Result::kOk;
  }
  if (given_partly) {
    target_ = given;
    return Result::kOk;
  }
  if (!link_.empty())
    return Fail(Result::kLinkFound,
                "A link or reparse point was found inside the installation: " + link_ +
                    ". The update does not follow it and changed nothing.");
  if (!in_use_.empty())
    return Fail(Result::kFileInUse, "The file " + in_use_ +
                                        " is in use by another program, so the system to update "
                                        "cannot be recognised. Close that program and run the "
                                        "update again.");
  const std::string expected = ExpectedFilesText();
  return Fail(Result::kSystemNotFound,
              (given.empty() ? "The system to update was not found."
                             : "The system to update was not found in " + given + ".") +
                  (expected.empty() ? "" : " It holds " + expected + "."));
}

// A few of the files by which the installation is recognised, for the message that says it was
// not found.
std::string Run::ExpectedFilesText() const {
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& e : patch_.entries) {
    if (!patch::OpHasOld(e.op) || e.op == patch::Op::kDelete) continue;
    ++total;
    if (names.size() < 3) names.push_back(ShownPath(e.source.empty() ? e.path : e.source));
  }
  if (names.empty()) return {};
  std::string text = names[0];
  for (std::size_t i = 1; i < names.size(); ++i)
    text += (i + 1 == names.size() && total == names.size() ? " and " : ", ") + names[i];
  if (total > names.size()) text += " and " + std::to_string(total - names.size()) + " more files";
  return text;
}

}  // namespace velmora::engine::detail
