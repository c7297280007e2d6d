// CRC-32 (zlib's polynomial) of whole output pieces. The apply checks every byte it rebuilds, and
// zlib's table walk costs about as much as decoding the copies themselves; natively libdeflate's
// CRC (carry-less multiply where the CPU has it, chosen at run time) takes it, from its static
// archive, so the tool still links statically. The engine DLL keeps zlib: under Windows its
// hashing of the files costs far more than the checksum, and the library's size counts.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "patchengine/codec/delta_format.h"

#ifdef VELMORA_CRC_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace velmora::codec {

std::uint32_t Crc32Extend(std::uint32_t crc, std::span<const std::uint8_t> data) {
#ifdef VELMORA_CRC_LIBDEFLATE
  return libdeflate_crc32(crc, data.data(), data.size());
#else
  // zlib takes the length as a 32-bit count, so large inputs go in pieces.
  uLong c = crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    const std::size_t take =
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max() / 2);
    c = crc32(c, p, static_cast<uInt>(take));
    p += take;
    n -= take;
  }
  return static_cast<std::uint32_t>(c);
#endif
}

}  // namespace velmora::codec
