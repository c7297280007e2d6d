// What a Windows-side test needs around the program under test: where the built programs are, a
// fresh scratch folder per test, and filled copies of an updater (configuration texts, patch data
// or engine script, trailer), made the way the build tool makes them.
#pragma once

#include <map>
#include <string>

#include "core/config_slots.h"

namespace wintest {

// The folder of the built programs (the test program's own folder), with a trailing backslash.
std::string BinDir();
// An empty folder for this test (removed and made again), with a trailing backslash.
std::string ScratchDir(const std::string& name);

bool ReadWholeFile(const std::string& path, std::string* bytes);
// The file's bytes; empty when it cannot be read.
std::string WholeFile(const std::string& path);
// The engine copy that the updater may refresh: tessan32.dll in the Windows directory.
std::string InstalledEngineCopy();
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

using SlotOverrides = std::map<velmora::ConfigSlot, std::string>;

// Copies `template_exe` to `out_exe` with the given slots replaced (raw bytes, OEM code page; the
// rest keep the template's texts), then appends `payload` and the trailer. False with `err` set on
// any failure (a block that does not fit included).
bool MakeFilledUpdater(const std::string& template_exe, const SlotOverrides& slots,
                       const std::string& payload, const std::string& out_exe, std::string* err);

}  // namespace wintest
