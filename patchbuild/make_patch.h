// Building the patch data from two trees: walk both, compare them and check every name (all of it
// before anything is written), then turn every change into an entry of the patch container, the
// file contents diffed in parallel within a memory budget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "patchbuild/tree.h"
#include "patchengine/core/patch_format.h"

namespace patchbuild {

struct MakeOptions {
  std::string old_root;
  std::string new_root;
  int jobs = 0;                      // worker threads; 0: one per core
  std::uint64_t memory_budget = 0;   // bytes that diffing may hold at once; 0: a default
  int ansi_codepage = 1252;          // file names are stored in this code page
  bool progress = false;             // draw a progress bar on standard error
  std::int64_t mtime_limit = 0;      // > 0: later file times are recorded as this (Unix seconds)
  std::function<void()> after_walk;  // tests: change the trees between walk and read
  // Tests: called with the bytes counted so far and the total, as the diffs go on.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress_observer;
};

// One change between the trees, with its entry as far as the names and the kind decide it.
struct PlannedChange {
  TreeChange change;
  velmora::patch::Entry entry;
  bool unchanged = false;  // both trees hold the same content
  // An added file that looks like a removed one renamed (libfoo-8.17.dll -> libfoo-8.18.dll): it
  // is diffed against that file, and shipped as a patch from it when that is smaller.
  std::string source;  // path in the old tree
  std::string source_entry_path;
  std::uint64_t source_size = 0;
};

// What the trees' comparison found, every name already checked.
struct PatchPlan {
  std::vector<PlannedChange> changes;
};

struct MakeStats {
  int added = 0, removed = 0, patched = 0, replaced = 0, unchanged = 0;
  int mkdirs = 0, rmdirs = 0;
  int renamed = 0;               // added files whose content is that of a removed file
  int patched_from_renamed = 0;  // patched files whose delta is against a removed file (source)
  int checks = 0;                // unchanged files kept to recognise the installation by
  std::uint64_t new_bytes = 0;   // content size of the added and changed files
  std::uint64_t data_bytes = 0;  // codec data the entries carry
};

// Walks and compares the trees and checks every name that goes into the update: in the ANSI code
// page, usable on Windows, no two that Windows takes for one. Reads no file's content.
bool PlanPatch(const MakeOptions& options, PatchPlan* plan, std::string* err);

// Reads and diffs the files of the plan into the patch.
bool DiffPlan(const MakeOptions& options, PatchPlan plan, velmora::patch::Patch* patch,
              MakeStats* stats, std::string* err);

// Both of the above.
bool BuildPatch(const MakeOptions& options, velmora::patch::Patch* patch, MakeStats* stats,
                std::string* err);

// What diffing one file pair is expected to hold in memory at its peak, for the budget.
std::uint64_t DiffMemoryEstimate(std::uint64_t old_size, std::uint64_t new_size);

}  // namespace patchbuild
