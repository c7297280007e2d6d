#include "core/trailer.h"

#include <cstring>
#include <optional>

#include "core/marker.h"

namespace velmora {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// A trailer ending at `end`: its offset must point in front of it.
bool TrailerAt(std::uint64_t end, const ReadAt& read, PatchDataSpan* span) {
  if (end < kTrailerSize) return false;
  std::uint8_t t[kTrailerSize];
  if (!read(end - kTrailerSize, t)) return false;
  const auto m = MarkerBytes();
  if (std::memcmp(t + 4, m.data(), 4) != 0) return false;
  const std::uint64_t begin = Le32(t);
  if (begin > end - kTrailerSize) return false;
  span->data_begin = begin;
  span->data_end = end - kTrailerSize;
  return true;
}

// The certificate table of a signed PE file, when it lies at the very end of the file.
std::optional<std::uint64_t> CertificateTableStart(std::uint64_t file_size, const ReadAt& read) {
  std::uint8_t dos[64];
  if (file_size < sizeof dos || !read(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return {};
  const std::uint64_t pe = Le32(dos + 0x3C);
  std::uint8_t head[24 + 2];
  if (pe + sizeof head > file_size || !read(pe, head)) return {};
  if (std::memcmp(head, "PE\0\0", 4) != 0) return {};
  const std::uint16_t magic = std::uint16_t(head[24] | head[25] << 8);
  // Security directory: data directory 4, at 128 (PE32) or 144 (PE32+) into the optional header.
  const std::uint64_t dir = pe + 24 + (magic == 0x20B ? 144 : 128);
  std::uint8_t entry[8];
  if (dir + 8 > file_size || !read(dir, entry)) return {};
  const std::uint64_t off = Le32(entry), size = Le32(entry + 4);
  if (off == 0 || size == 0 || off + size != file_size) return {};
  return off;
}

}  // namespace

std::vector<std::uint8_t> MakeTrailer(std::uint32_t data_offset) {
  const auto m = MarkerBytes();
  return {std::uint8_t(data_offset),
          std::uint8_t(data_offset >> 8),
          std::uint8_t(data_offset >> 16),
          std::uint8_t(data_offset >> 24),
          m[0],
          m[1],
          m[2],
          m[3]};
}

bool FindPatchData(std::uint64_t file_size, const ReadAt& read, PatchDataSpan* span,
                   std::string* err) {
  if (TrailerAt(file_size, read, span)) return true;
  if (auto cert = CertificateTableStart(file_size, read)) {
    // Signing tools pad the file to a multiple of eight before the table; the padding is zeros.
    for (std::uint64_t pad = 0; pad < 8 && pad + kTrailerSize <= *cert; ++pad) {
      if (pad > 0) {
        std::uint8_t b;
        if (!read(*cert - pad, std::span(&b, 1)) || b != 0) break;
      }
      if (TrailerAt(*cert - pad, read, span)) return true;
    }
  }
  *err = file_size < kTrailerSize ? "file is too short to hold a patch trailer"
                                  : "no patch trailer found at the end of the file";
  return false;
}

bool FindPatchData(std::span<const std::uint8_t> file, PatchDataSpan* span, std::string* err) {
  return FindPatchData(
      file.size(),
      [&](std::uint64_t off, std::span<std::uint8_t> out) {
        if (off > file.size() || out.size() > file.size() - off) return false;
        std::memcpy(out.data(), file.data() + off, out.size());
        return true;
      },
      span, err);
}

}  // namespace velmora
