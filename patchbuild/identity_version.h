// The version resource (VS_VERSIONINFO) of an update executable as a tree of its blocks, so that
// the build tool can set the vendor's names and version numbers and leave every other block (the
// translation table, keys it does not know) as the template has it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace patchbuild::version {

// One block: its key, its value (the bytes as stored; for text, UTF-16 with the ending NUL) and
// the blocks inside it.
struct Block {
  std::u16string key;
  std::uint16_t type = 0;          // 1: the value is text
  std::uint16_t value_length = 0;  // as stored: characters for text, bytes otherwise
  std::vector<std::uint8_t> value;
  std::vector<Block> children;
};

bool Parse(std::span<const std::uint8_t> bytes, Block* root, std::string* err);
std::vector<std::uint8_t> Serialize(const Block& root);

// A fresh version resource with a zero fixed part and one English string table.
Block MakeEmpty();

// The string `key` of the first string table, if there is one.
std::optional<std::u16string> GetString(const Block& root, std::u16string_view key);
// Sets `key` in every string table (adding it where it is missing; adding a table when there is
// none).
void SetString(Block* root, std::u16string_view key, std::u16string_view value);

// The fixed part's file (or product) version, four 16-bit numbers packed high to low.
std::uint64_t GetFixedVersion(const Block& root, bool product);
void SetFixedVersion(Block* root, bool product, std::uint64_t v);

// "2", "2.4", "2.4.0" or "2.4.0.0": one to four numbers 0..65535 separated by dots; the missing
// ones are 0.
bool ParseVersionNumber(std::string_view text, std::uint64_t* v);
std::string FormatVersionNumber(std::uint64_t v);

// UTF-8 and the version resource's UTF-16.
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace patchbuild::version
