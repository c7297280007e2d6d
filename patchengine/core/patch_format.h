// The patch data container: what the build tool writes behind an updater and what the engine reads.
// A header with the format version, an optional protection block (password-derived key, sealed
// body), the entries (one per file or directory operation, with the size and SHA-256 of the old
// content expected and of the new content produced, and a codec stream), and a SHA-256 of the
// whole. docs/patch-format.md has the layout byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/crypto.h"
#include "patchengine/core/errors.h"

namespace velmora::patch {

inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kProtectionSize = 52;
inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::uint32_t kDefaultKdfIterations = 600000;
inline constexpr std::uint32_t kMaxKdfIterations = 10000000;
inline constexpr std::size_t kMaxTitleLineBytes = 99;

enum class Op : std::uint8_t {
  kAdd = 1,      // a file that must not exist yet; data: codec stream from empty old content
  kDelete = 2,   // a file with the old content that is removed; no data
  kReplace = 3,  // a file with the old content replaced whole; data: codec stream from empty
  kPatch = 4,    // a file with the old content rebuilt from it; data: codec delta against old
  kMkdir = 5,    // a directory created; no data
  kRmdir = 6,    // a directory removed when empty; no data
  kCheck = 7,    // an unchanged file that identifies the installation; old size and hash, no data
};

std::string_view OpName(Op op);
bool OpHasOld(Op op);  // delete, replace, patch, check: old size and hash are meaningful
bool OpHasNew(Op op);  // add, replace, patch: new size and hash and data are meaningful

struct Entry {
  Op op = Op::kAdd;
  std::string path;  // relative, '/'-separated, as bytes in the target system's ANSI code page
  // A patch entry's old content is read from here instead of `path` (a file renamed and changed,
  // such as a versioned DLL name); empty otherwise. Stored with entry flags bit 0.
  std::string source;
  std::uint64_t old_size = 0;
  crypto::Sha256Digest old_hash{};
  std::uint64_t new_size = 0;
  crypto::Sha256Digest new_hash{};
  std::int64_t mtime = 0;          // new content's modification time, Unix seconds UTC; 0: none
  std::vector<std::uint8_t> data;  // codec stream (add, replace, patch); empty otherwise
};

// The metadata block (header flags bit 1): the status box's two title lines, readable before the
// password, so the user sees the product's name while being asked for it. A line that is not
// given leaves the engine's own text in its place.
struct Metadata {
  // In the ANSI code page, at most kMaxTitleLineBytes each, no control characters.
  std::optional<std::string> title_line1;
  std::optional<std::string> title_line2;
  bool empty() const { return !title_line1 && !title_line2; }
  bool operator==(const Metadata&) const = default;
};

struct Patch {
  std::uint16_t version = kFormatVersion;
  Metadata metadata;
  std::vector<Entry> entries;
};

struct WriteOptions {
  std::string password;  // empty: not protected
  std::uint32_t kdf_iterations = kDefaultKdfIterations;
};

// A failure with its stable number and a sentence for the user.
struct Error {
  Result code = Result::kOk;
  std::string message;
};

// Serialises `patch` (entries checked first: paths safe, unused fields zero, sizes consistent).
bool WritePatch(const Patch& patch, const WriteOptions& options, std::vector<std::uint8_t>* out,
                Error* err);

// What can be known before the password: the header has been checked and the whole data's digest
// matches, so a later authentication failure can only mean a wrong password.
struct PatchInfo {
  std::uint16_t version = 0;
  bool is_protected = false;
  std::uint32_t entry_count = 0;
  crypto::Sha256Digest digest{};  // the trailing digest; identifies this patch (journal, undo)
  Metadata metadata;
};

bool InspectPatch(std::span<const std::uint8_t> data, PatchInfo* info, Error* err);

// Reads the whole patch; `password` is used only when the patch is protected. A wrong password
// gives Result::kWrongPassword, and the caller may try again.
bool ReadPatch(std::span<const std::uint8_t> data, std::string_view password, Patch* patch,
               Error* err);

// A relative path that stays inside the target: no empty, "." or ".." component, no drive or
// device form, no backslash, colon, control character or reserved Windows character.
bool IsSafeRelativePath(std::string_view path);

// How the bytes of a name are to be read: the target system's ANSI code page (the patch's paths),
// or UTF-8 (file names on the build machine).
enum class NameText { kAnsi, kUtf8 };

// One path component that Windows opens as a device instead of a file: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9, COM and LPT with a superscript 1, 2 or 3; also with an
// extension, and with blanks or dots before it.
bool IsDeviceName(std::string_view component, NameText text);
// True when any '/'-separated component of `path` is a device name.
bool PathNamesDevice(std::string_view path, NameText text);

}  // namespace velmora::patch
