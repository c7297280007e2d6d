// Journal text, and the two ways out of an interrupted apply: back to the old version, or on to
// the new one. Both only ever look at what is on the disk and at the journal, so that either can
// itself be cut off and simply be run again.
#include "patchengine/core/journal.h"

#include <algorithm>

#include "patchengine/core/engine.h"
#include "patchengine/core/patch_format.h"

namespace velmora::engine {
namespace {

// Version 1: staged and moved-aside files beside their targets (earlier engines; still read).
// Version 2: the fifth line names the working folder (or a restore's store) that holds them.
constexpr std::string_view kHeader = "velmora-journal 1";
constexpr std::string_view kHeader2 = "velmora-journal 2";
constexpr int kMaxWorkFolders = 99;

std::string WorkFolderName(int n) {
  std::string name(kWorkDir);
  if (n > 1) name.append(1, '-').append(std::to_string(n));
  return name;
}

// What FormatJournal writes as the folder, nothing else: it is created, emptied and removed.
bool IsWorkFolderName(std::string_view w, bool restore) {
  if (restore) {
    const std::string prefix = std::string(kUndoDir) + "/";
    return w.size() == prefix.size() + 16 && w.starts_with(prefix) &&
           w.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos;
  }
  for (int n = 1; n <= kMaxWorkFolders; ++n)
    if (w == WorkFolderName(n)) return true;
  return false;
}
// Far above what an apply writes (one short line per file), far below what would strain memory.
constexpr std::uint64_t kMaxJournalBytes = 64 * 1024 * 1024;

char KindLetter(ItemKind k) {
  switch (k) {
    case ItemKind::kMadeDir:
      return 'd';
    case ItemKind::kAdded:
      return 'a';
    case ItemKind::kReplaced:
      return 'r';
    case ItemKind::kDeleted:
      return 'x';
    case ItemKind::kDeferred:
      return 'l';
    case ItemKind::kRemovedDir:
      return 'm';
  }
  return '?';
}

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kStage:
      return "stage";
    case Phase::kCommit:
      return "commit";
    case Phase::kDone:
      return "done";
  }
  return "?";
}

bool Exists(fs::FileSystem& fs, const std::string& p) {
  return fs.KindOf(p) != fs::Kind::kNone;
}

}  // namespace

std::string FormatJournal(const Journal& j) {
  std::string t(j.work.empty() ? kHeader : kHeader2);
  t += "\ndigest " + j.patch_digest + "\nphase " + PhaseName(j.phase) + "\noptions " +
       (j.backup ? "1" : "0") + " " + (j.undo ? "1" : "0") + (j.restore ? " 1" : "") + "\n";
  if (!j.work.empty()) t += "work " + j.work + "\n";
  for (const auto& i : j.items) {
    t += KindLetter(i.kind);
    t += ' ';
    t += i.path;
    t += '\n';
  }
  t += "end\n";
  return t;
}

bool ParseJournal(std::string_view text, Journal* j, std::string* what) {
  *j = Journal{};
  auto bad = [&](const char* why) {
    *j = Journal{};
    *what = why;
    return false;
  };
  // Saved by replacing the whole file, so a journal without its last line was never ours.
  if (!text.ends_with('\n')) return bad("the journal is cut short");
  // Read one line at a time: the items grow only with lines that are really there.
  auto next_line = [&](std::string_view* line) {
    if (text.empty()) return false;
    const std::size_t nl = text.find('\n');
    *line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return true;
  };
  std::string_view header, digest, phase, options;
  if (!next_line(&header) || (header != kHeader && header != kHeader2) || !next_line(&digest) ||
      !next_line(&phase) || !next_line(&options) || (!text.ends_with("\nend\n") && text != "end\n"))
    return bad("the journal is not complete");
  // The digest names the folder of kept originals, so it must be what FormatJournal writes: 64
  // lower-case hex digits, never a path.
  if (!digest.starts_with("digest ") || digest.size() != 7 + 64 ||
      digest.find_first_not_of("0123456789abcdef", 7) != std::string_view::npos)
    return bad("the journal's patch digest is bad");
  j->patch_digest = std::string(digest.substr(7));
  if (phase == "phase stage")
    j->phase = Phase::kStage;
  else if (phase == "phase commit")
    j->phase = Phase::kCommit;
  else if (phase == "phase done")
    j->phase = Phase::kDone;
  else
    return bad("the journal's phase is bad");
  if ((options.size() != 11 && options.size() != 13) || !options.starts_with("options ") ||
      (options[8] != '0' && options[8] != '1') || options[9] != ' ' ||
      (options[10] != '0' && options[10] != '1') ||
      (options.size() == 13 && (options[11] != ' ' || options[12] != '1')))
    return bad("the journal's options are bad");
  j->backup = options[8] == '1';
  j->undo = options[10] == '1';
  j->restore = options.size() == 13;
  text.remove_suffix(4);  // the "end" line, checked above
  if (header == kHeader2) {
    std::string_view work;
    if (!next_line(&work) || !work.starts_with("work ") ||
        !IsWorkFolderName(work.substr(5), j->restore))
      return bad("the journal's working folder is bad");
    j->work = std::string(work.substr(5));
  }
  for (std::string_view l; next_line(&l);) {
    if (l.size() < 3 || l[1] != ' ') return bad("the journal has a bad line");
    JournalItem item;
    switch (l[0]) {
      case 'd':
        item.kind = ItemKind::kMadeDir;
        break;
      case 'a':
        item.kind = ItemKind::kAdded;
        break;
      case 'r':
        item.kind = ItemKind::kReplaced;
        break;
      case 'x':
        item.kind = ItemKind::kDeleted;
        break;
      case 'l':
        item.kind = ItemKind::kDeferred;
        break;
      case 'm':
        item.kind = ItemKind::kRemovedDir;
        break;
      default:
        return bad("the journal has a bad line");
    }
    item.path = std::string(l.substr(2));
    // The journal lies in the target directory, where anybody may have written it: it must not
    // send the rollback outside.
    if (!patch::IsSafeRelativePath(item.path)) return bad("the journal names an unsafe path");
    j->items.push_back(std::move(item));
  }
  return true;
}

bool WriteAtomically(fs::FileSystem& fs, const std::string& path, std::string_view text,
                     fs::Error* err) {
  const std::string tmp = path + ".tmp";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!fs.WriteFile(tmp, bytes, err)) {
    fs::Error ignored;
    fs.RemoveFile(tmp, &ignored);
    return false;
  }
  return fs.Rename(tmp, path, true, err);
}

std::string StagedPath(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                       const std::string& relative) {
  if (j.work.empty()) return fs.Join(dir, relative) + std::string(kNewSuffix);
  if (j.restore) return {};
  return fs.Join(dir, j.work + "/new/" + relative);
}

std::string AsidePath(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                      const std::string& relative) {
  if (j.work.empty()) return fs.Join(dir, relative) + std::string(kOldSuffix);
  return fs.Join(dir, j.work + (j.restore ? "/" : "/old/") + relative);
}

std::string ChooseWorkFolder(fs::FileSystem& fs, const std::string& dir) {
  for (int n = 1; n <= kMaxWorkFolders; ++n)
    if (!Exists(fs, fs.Join(dir, WorkFolderName(n)))) return WorkFolderName(n);
  return {};
}

bool TidyWorkFolder(fs::FileSystem& fs, const std::string& dir, const Journal& j,
                    std::string* what) {
  if (j.work.empty() || j.restore) return true;
  std::vector<std::string> dirs;
  for (const JournalItem& item : j.items)
    for (std::size_t slash = item.path.find('/'); slash != std::string::npos;
         slash = item.path.find('/', slash + 1))
      for (const char* part : {"/new/", "/old/"})
        dirs.push_back(j.work + part + item.path.substr(0, slash));
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const char* last : {"/new", "/old", ""}) dirs.push_back(j.work + last);
  for (const std::string& d : dirs) {
    fs::Error err;
    const std::string path = fs.Join(dir, d);
    if (fs.KindOf(path) != fs::Kind::kDir) continue;
    if (!fs.RemoveDir(path, &err) && err.status != fs::Status::kNotEmpty) {
      *what = err.message;
      return false;
    }
  }
  return true;
}

bool SaveJournal(fs::FileSystem& fs, const std::string& dir, const Journal& j, fs::Error* err) {
  return WriteAtomically(fs, fs.Join(dir, kJournalName), FormatJournal(j), err);
}

bool LoadJournal(fs::FileSystem& fs, const std::string& dir, Journal* j, std::string* what) {
  const std::string path = fs.Join(dir, kJournalName);
  std::vector<std::uint8_t> bytes;
  fs::Error err;
  std::uint64_t size = 0;
  if (!fs.FileSize(path, &size, &err)) {
    *what = err.message;
    return false;
  }
  // Asked before reading: a planted file of any size must not become a buffer of that size.
  if (size > kMaxJournalBytes) {
    *what = "the journal is too large";
    return false;
  }
  // Exactly the size that was checked, should the file grow in between.
  bytes.resize(std::size_t(size));
  if (!fs.ReadAt(path, 0, bytes, &err)) {
    *what = err.message;
    return false;
  }
  return ParseJournal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      j, what);
}

bool MakeDirs(fs::FileSystem& fs, const std::string& dir, const std::string& relative,
              fs::Error* err) {
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = relative.find('/', slash + 1);
    const std::string p = fs.Join(dir, relative.substr(0, slash));
    const fs::Kind k = fs.KindOf(p);
    if (k == fs::Kind::kDir) continue;
    if (k == fs::Kind::kFile) {
      err->status = fs::Status::kExists;
      err->message = p + ": a file stands where a directory is needed";
      return false;
    }
    if (!fs.MakeDir(p, err)) return false;
  }
  return true;
}

bool RollBack(fs::FileSystem& fs, const std::string& dir, const Journal& j, std::string* what) {
  fs::Error err;
  bool ok = true;
  auto note = [&](const fs::Error& e) {
    if (ok) *what = e.message;
    ok = false;
  };
  for (auto it = j.items.rbegin(); it != j.items.rend(); ++it) {
    const std::string target = fs.Join(dir, it->path);
    const std::string staged = StagedPath(fs, dir, j, it->path);
    const std::string aside = AsidePath(fs, dir, j, it->path);
    switch (it->kind) {
      case ItemKind::kReplaced:
      case ItemKind::kDeleted:
      case ItemKind::kDeferred:
        if (!aside.empty() && Exists(fs, aside)) {
          if (Exists(fs, target) && !fs.RemoveFile(target, &err)) {
            note(err);
            break;
          }
          if (!fs.Rename(aside, target, false, &err)) note(err);
        }
        if (!staged.empty() && Exists(fs, staged) && !fs.RemoveFile(staged, &err)) note(err);
        break;
      case ItemKind::kAdded:
        if (!staged.empty() && Exists(fs, staged)) {
          if (!fs.RemoveFile(staged, &err)) note(err);
        } else if (j.phase != Phase::kStage && fs.KindOf(target) == fs::Kind::kFile) {
          if (!fs.RemoveFile(target, &err)) note(err);
        }
        break;
      case ItemKind::kMadeDir:
        // Left alone when something else has since been put in it.
        if (fs.KindOf(target) == fs::Kind::kDir && !fs.RemoveDir(target, &err) &&
            err.status != fs::Status::kNotEmpty)
          note(err);
        break;
      case ItemKind::kRemovedDir:
        break;  // only ever removed after the commit
    }
  }
  if (ok && !TidyWorkFolder(fs, dir, j, what)) ok = false;
  if (!ok) return false;
  if (!fs.RemoveFile(fs.Join(dir, kJournalName), &err)) {
    *what = err.message;
    return false;
  }
  return true;
}

bool Complete(fs::FileSystem& fs, const std::string& dir, const Journal& j, std::string* what) {
  fs::Error err;
  bool ok = true;
  auto note = [&](const fs::Error& e) {
    if (ok) *what = e.message;
    ok = false;
  };
  std::string store;  // relative to dir
  if (j.undo)
    store = std::string(kUndoDir) + "/" + j.StoreName();
  else if (j.backup)
    store = std::string(kBackupDir) + "/" + j.StoreName();
  for (const auto& item : j.items) {
    const std::string aside = AsidePath(fs, dir, j, item.path);
    const std::string staged = StagedPath(fs, dir, j, item.path);
    if (item.kind == ItemKind::kReplaced || item.kind == ItemKind::kDeleted) {
      if (Exists(fs, aside)) {
        if (store.empty()) {
          if (!fs.RemoveFile(aside, &err)) note(err);
        } else {
          const std::string rel = store + "/" + item.path;
          const std::size_t slash = rel.rfind('/');
          if (!MakeDirs(fs, dir, rel.substr(0, slash), &err) ||
              !fs.Rename(aside, fs.Join(dir, rel), true, &err))
            note(err);
        }
      }
    }
    // A deferred file's new content waits beside it for the restart and must stay.
    if ((item.kind == ItemKind::kReplaced || item.kind == ItemKind::kAdded) && !staged.empty() &&
        Exists(fs, staged) && !fs.RemoveFile(staged, &err))
      note(err);
  }
  // Directories last, deepest first (the entries list children before parents); one that is not
  // empty is left in place, and the apply says so.
  for (const auto& item : j.items) {
    const std::string target = fs.Join(dir, item.path);
    if (item.kind == ItemKind::kRemovedDir && fs.KindOf(target) == fs::Kind::kDir &&
        !fs.RemoveDir(target, &err) && err.status != fs::Status::kNotEmpty)
      note(err);
  }
  if (ok && !TidyWorkFolder(fs, dir, j, what)) ok = false;
  if (ok && j.undo) {
    // What a later restore needs: this journal beside the originals, and the order of applies.
    Journal saved = j;
    saved.phase = Phase::kDone;
    // An apply that replaced and removed nothing has moved no original there yet.
    if (!MakeDirs(fs, dir, store, &err) || !SaveJournal(fs, fs.Join(dir, store), saved, &err))
      note(err);
    const std::string list = fs.Join(dir, std::string(kUndoDir) + "/latest");
    std::vector<std::uint8_t> bytes;
    if (fs.KindOf(list) == fs::Kind::kFile && !fs.ReadFile(list, &bytes, &err)) note(err);
    std::string text(bytes.begin(), bytes.end());
    const std::string line = j.StoreName() + "\n";
    // Kept in apply order; a store that is already listed (a repeated completion) moves last.
    for (std::size_t at;
         (at = text.find(line)) != std::string::npos && (at == 0 || text[at - 1] == '\n');)
      text.erase(at, line.size());
    text += line;
    if (ok && !WriteAtomically(fs, list, text, &err)) note(err);
  }
  if (!ok) return false;
  if (!fs.RemoveFile(fs.Join(dir, kJournalName), &err)) {
    *what = err.message;
    return false;
  }
  return true;
}

}  // namespace velmora::engine
