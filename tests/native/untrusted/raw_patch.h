// Patch data written byte by byte, with every field under the test's control: counts and lengths
// that lie, reserved bits set, paths the writer would refuse. The real writer checks what it
// writes, so hostile inputs for the reader have to be made by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patchengine/core/crypto.h"

namespace rawpatch {

struct RawEntry {
  std::uint8_t op = 1;
  std::uint8_t flags = 0;
  std::string path = "a.txt";
  std::uint64_t old_size = 0;
  velmora::crypto::Sha256Digest old_hash{};
  std::uint64_t new_size = 0;
  velmora::crypto::Sha256Digest new_hash{};
  std::int64_t mtime = 0;
  std::vector<std::uint8_t> data;
  std::optional<std::uint64_t> claimed_data_length;  // written instead of data.size()
  std::optional<std::uint16_t> claimed_path_length;  // written instead of path.size()
};

std::vector<std::uint8_t> Body(const std::vector<RawEntry>& entries);

struct RawHeader {
  std::optional<std::uint32_t> claimed_count;        // default: the number of entries
  std::optional<std::uint64_t> claimed_body_length;  // default: the body's real length
  std::uint16_t version = 1;
  std::uint16_t flags = 0;
};

// Header, body and the trailing digest over both (so the data is "intact" as far as the digest
// can tell); unprotected.
std::vector<std::uint8_t> Container(const std::vector<std::uint8_t>& body, std::uint32_t count,
                                    const RawHeader& h = {});

// The same body sealed under `password` with `iterations` rounds of key derivation, a fixed salt
// and nonce (tests want the same bytes each time).
std::vector<std::uint8_t> ProtectedContainer(const std::vector<std::uint8_t>& body,
                                             std::uint32_t count, const std::string& password,
                                             std::uint32_t iterations, const RawHeader& h = {});

// A valid add entry for `content` (codec stream of the real encoder).
RawEntry AddEntry(const std::string& path, const std::string& content);

}  // namespace rawpatch
