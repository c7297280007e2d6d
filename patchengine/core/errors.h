// The engine's numbered results. The number is what VelmoraApply32 returns and what `patchbuild
// apply` and `verify` print with its meaning, so vendors and support staff can rely on it: values
// never change meaning, new ones are only ever added.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::patch {

enum class Result : std::int32_t {
  kOk = 0,
  kStopped = 1,             // the updater answered null (the user cancelled)
  kBadCommandLine = 2,      // no patch file named, unknown use of a switch
  kPatchUnreadable = 3,     // the patch file cannot be opened or read
  kNoTrailer = 4,           // missing or malformed trailer
  kTruncated = 5,           // the patch data ends too early
  kCorrupt = 6,             // checksum or structure of the patch data is wrong
  kUnsupportedVersion = 7,  // a format version or codec this engine does not know
  kBadEntry = 8,            // an entry with an unknown operation or non-zero reserved bits
  kUnsafePath = 9,          // an entry path that is absolute or climbs out of the target
  kWrongPassword = 10,      // five wrong passwords in a row
  kSystemNotFound = 11,     // no directory holds the files the patch expects
  kOldFileMissing = 12,     // an expected file is absent (and -IGNOREMISSING is off)
  kOldFileMismatch = 13,    // an expected file has other content than the patch expects
  kBadDelta = 14,           // the codec rejected a delta
  kNewFileMismatch = 15,    // a rebuilt file does not have the hash the patch promises
  kWriteFailed = 16,        // writing a new file failed (disk full, access denied)
  kFileInUse = 17,          // a file is locked and delayed replacement is not allowed
  kRollbackFailed = 18,     // undoing a failed apply failed: the journal is kept for the next run
  kBusy = 19,               // another apply runs in this process and the caller would not wait
  kInternal = 20,           // anything else (out of memory, a bug)
  kLinkFound = 21,          // a link or reparse point inside the installation: nothing was changed
  kRestartNeeded = 16384,   // success; with "/w2", some files are replaced at the next restart
};

constexpr std::int32_t ResultCode(Result r) {
  return static_cast<std::int32_t>(r);
}

// A short English description of a result, for logs and messages.
std::string_view ResultText(Result r);

}  // namespace velmora::patch
