// Loading the patch: finding its data in the updater executable (or a bare patch file), checking
// it, and asking for the password of a protected patch. Nothing in the installation is looked at
// yet.
#include <cstring>

#include "core/trailer.h"
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

namespace {

constexpr int kPasswordTries = 5;

}  // namespace

Result Run::LoadPatch() {
  fs::Error fe;
  const std::string& file = opt_.patch_file;
  std::uint64_t size = 0;
  if (!fs_.FileSize(file, &size, &fe))
    return Fail(Result::kPatchUnreadable, "The patch file cannot be read: " + fe.message);
  PatchDataSpan span;
  std::string err;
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
    if (opt_.from_executable || size < 4 || !fs_.ReadAt(file, 0, magic, &fe) ||
        std::memcmp(magic, "VBUP", 4) != 0)
      return Fail(Result::kNoTrailer, "No patch data was found in " + file + ": " + err + ".");
    span.data_begin = 0;
    span.data_end = size;
  }
  const std::uint64_t len = span.data_end - span.data_begin;
  if (len > std::uint64_t(SIZE_MAX / 2))
    return Fail(Result::kPatchUnreadable, "The patch data is too large for this system.");
  data_.resize(std::size_t(len));
  if (!fs_.ReadAt(file, span.data_begin, data_, &fe))
    return Fail(Result::kPatchUnreadable, "The patch data cannot be read: " + fe.message);
  patch::Error pe;
  if (!patch::InspectPatch(data_, &info_, &pe))
    return Fail(pe.code, "The patch data is not usable: " + pe.message + ".");
  if (!SendTitleTexts()) return Stopped();

  std::string password;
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
  data_.clear();
  data_.shrink_to_fit();

  // Two entries for one path (in any letter case, as Windows sees them) would undo each other.
  std::vector<std::string> seen;
  for (const auto& e : patch_.entries) seen.push_back(Lower(e.path));
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
    return Fail(Result::kBadEntry, "The patch data names one file twice.");
  return Result::kOk;
}

}  // namespace velmora::engine::detail
