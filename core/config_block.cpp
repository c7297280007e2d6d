/*
 * Finds, reads and rewrites the NUL-terminated texts that follow a marker in an executable's
 * bytes. The caller locates the block first, since neither reading nor writing checks that the
 * marker is there. No lengths or names are stored: order alone ties a text to its slot, so reader
 * and writer must walk the slots alike.
 */
#include "core/config_block.h"

#include <algorithm>
#include <cstring>

#include "core/marker.h"

namespace velmora {

std::optional<std::size_t> FindConfigBlock(std::span<const std::uint8_t> file) {
  const auto m = MarkerBytes();
  auto it = std::search(file.begin(), file.end(), m.begin(), m.end());
  if (it == file.end()) return std::nullopt;
  return static_cast<std::size_t>(it - file.begin());
}

std::size_t CountMarkers(std::span<const std::uint8_t> bytes) {
  const auto m = MarkerBytes();
  std::size_t n = 0;
  for (auto it = bytes.begin();; ++it) {
    it = std::search(it, bytes.end(), m.begin(), m.end());
    if (it == bytes.end()) return n;
    ++n;
  }
}

bool ReadConfigBlock(std::span<const std::uint8_t> area, SlotTexts* texts, std::string* err) {
  if (area.size() < kBlockAreaSize) {
    *err = "configuration block is cut short: " + std::to_string(area.size()) + " of " +
           std::to_string(kBlockAreaSize) + " bytes";
    return false;
  }
  // Bytes behind the area are dropped, so that a NUL out there cannot end a text.
  area = area.first(kBlockAreaSize);
  std::size_t pos = 0;
  // Skip the marker text; its bytes are not compared.
  auto end_of_text = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < area.size(); ++i)
      if (area[i] == 0) return i;
    return std::nullopt;
  };
  auto nul = end_of_text(pos);
  if (!nul) {
    *err = "configuration block: marker text has no end";
    return false;
  }
  pos = *nul + 1;
  // A failure part way leaves the earlier slots already overwritten in `texts`.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    nul = end_of_text(pos);
    if (!nul) {
      *err = "configuration block: text of slot " + std::string(kSlotNames[slot]) +
             " runs past the area";
      return false;
    }
    (*texts)[slot].assign(reinterpret_cast<const char*>(area.data() + pos), *nul - pos);
    pos = *nul + 1;
  }
  return true;
}

std::size_t BlockBytesUsed(const SlotTexts& texts) {
  // With 31 empty texts this is 4 + 1 + 31 = 36, leaving 2054 - 36 = 2018 bytes for characters.
  std::size_t n = kMarkerSize + 1;
  for (const auto& t : texts) n += t.size() + 1;
  return n;
}

bool WriteConfigBlock(std::span<std::uint8_t> area, const SlotTexts& texts, std::string* err) {
  if (area.size() < kBlockAreaSize) {
    *err = "configuration block is cut short";
    return false;
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // The reader would end the text at an embedded NUL and shift the later slots by one.
    if (texts[slot].find('\0') != std::string::npos) {
      *err = "slot " + std::string(kSlotNames[slot]) + " holds a NUL byte";
      return false;
    }
  }
  const std::size_t used = BlockBytesUsed(texts);
  if (used > kBlockUsedLimit) {
    *err = "configuration texts take " + std::to_string(used) + " bytes, " +
           std::to_string(used - kBlockUsedLimit) + " more than the " +
           std::to_string(kBlockUsedLimit) + " the block holds";
    return false;
  }
  std::uint8_t* out = area.data();
  // This also supplies the NUL behind the marker and each text, as the copies below write none:
  // "ab" at offset 5 fills 5 and 6, 7 stays zero, and the next text starts at 8.
  std::memset(out + kMarkerSize, 0, kBlockAreaSize - kMarkerSize);
  std::size_t pos = kMarkerSize + 1;
  for (const auto& t : texts) {
    std::memcpy(out + pos, t.data(), t.size());
    pos += t.size() + 1;
  }
  return true;
}

}  // namespace velmora
