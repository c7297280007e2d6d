// The mixer's lookup tables (range_model.h), kept out of the binaries' images: they live in
// zero-filled memory and are filled by the static initialiser of this file.
#include "patchengine/codec/range_model.h"

namespace velmora::codec {

MixTables::MixTables() noexcept {
  int pi = 0;
  for (int x = -2047; x <= 2047; ++x) {
    const int q = Squash(x);
    for (int j = pi; j <= q; ++j) stretch[j] = static_cast<short>(x);
    pi = q + 1;
  }
  for (int j = pi; j < 4096; ++j) stretch[j] = 2047;
  for (int d = -2047; d <= 2047; ++d) squash[d + 2047] = static_cast<short>(Squash(d));
}

const MixTables kMixTables;

}  // namespace velmora::codec
