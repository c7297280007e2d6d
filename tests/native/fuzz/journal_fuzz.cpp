// libFuzzer target for the journal parser. The journal lies in the target directory, where anybody
// may have written it, so besides memory errors it checks what a planted journal could do: a text
// that parses is exactly what FormatJournal writes for it (one spelling per journal), every path
// in it is safe, and rolling it back or completing it over a small in-memory installation changes
// nothing outside that installation and never walks through "..". Built by run-fuzz.sh;
// replay_main.cpp replays the regression inputs in every test run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patchengine/core/engine.h"
#include "patchengine/core/journal.h"
#include "patchengine/core/patch_format.h"
#include "tests/native/patchengine/memory_fs.h"

namespace {

namespace ve = velmora::engine;

constexpr const char* kDir = "/t/app";

[[noreturn]] void Broken(const char* promise) {
  std::fprintf(stderr, "journal broke a promise: %s\n", promise);
  std::abort();
}

bool Inside(const std::string& path) {
  if (path == "/" || path == "/t" || path == kDir) return true;
  if (!path.starts_with(std::string(kDir) + "/")) return false;
  return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
         !path.ends_with("/..") && !path.ends_with("/.");
}

// An installation with the files the journal names, their staged and kept copies, and a file
// outside it that must stay as it is.
testfs::MemoryFs Installation(const ve::Journal& j) {
  testfs::MemoryFs fs;
  fs.PutDir("/t");
  fs.PutDir(kDir);
  fs.PutFile("/t/outside", "untouched");
  std::size_t n = 0;
  for (const auto& item : j.items) {
    if (++n > 16) break;
    const std::string target = fs.Join(kDir, item.path);
    if (item.path.find('/') != std::string::npos) continue;  // parents would have to exist
    switch (item.kind) {
      case ve::ItemKind::kMadeDir:
      case ve::ItemKind::kRemovedDir:
        if (fs.KindOf(target) == velmora::fs::Kind::kNone) fs.PutDir(target);
        break;
      default:
        if (fs.KindOf(target) == velmora::fs::Kind::kNone) {
          fs.PutFile(target, "current");
          fs.PutFile(target + std::string(ve::kNewSuffix), "staged");
          fs.PutFile(target + std::string(ve::kOldSuffix), "kept");
        }
        break;
    }
  }
  return fs;
}

void CheckRecovery(const ve::Journal& j, bool complete) {
  testfs::MemoryFs fs = Installation(j);
  const std::string text = ve::FormatJournal(j);
  fs.PutFile(fs.Join(kDir, ve::kJournalName), text);
  std::string what;
  if (complete)
    (void)ve::Complete(fs, kDir, j, &what);
  else
    (void)ve::RollBack(fs, kDir, j, &what);
  if (fs.KindOf("/t/outside") != velmora::fs::Kind::kFile ||
      fs.At("/t/outside").bytes != "untouched")
    Broken("nothing outside the installation changes");
  for (const auto& [path, node] : fs.tree())
    if (!Inside(path) && path != "/t/outside") Broken("nothing is made outside the installation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  ve::Journal j;
  std::string what;
  if (!ve::ParseJournal(text, &j, &what)) {
    if (what.empty()) Broken("a refusal says why");
    if (!j.items.empty()) Broken("a refused journal leaves no items");
    return 0;
  }
  if (ve::FormatJournal(j) != text) Broken("a journal that parses is what FormatJournal writes");
  for (const auto& item : j.items)
    if (!velmora::patch::IsSafeRelativePath(item.path)) Broken("every path is safe");
  CheckRecovery(j, false);
  CheckRecovery(j, true);
  return 0;
}
