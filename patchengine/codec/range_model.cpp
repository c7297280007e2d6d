// The mixer's lookup tables (range_model.h), kept out of the binaries' images: they live in
// zero-filled memory and are filled when the first range model is made.
#include "patchengine/codec/range_model.h"

namespace velmora::codec {
namespace {

void FillMixTables(MixTables& t) {
  int pi = 0;
  for (int x = -2047; x <= 2047; ++x) {
    const int q = Squash(x);
    for (int j = pi; j <= q; ++j) t.stretch[j] = static_cast<short>(x);
    pi = q + 1;
  }
  for (int j = pi; j < 4096; ++j) t.stretch[j] = 2047;
  for (int d = -2047; d <= 2047; ++d) t.squash[d + 2047] = static_cast<short>(Squash(d));
}

}  // namespace

MixTables mix_tables;

void PrepareMixTables() noexcept {
  // A function-local static: filled by the first caller, the others wait until it is done.
  static const bool filled = (FillMixTables(mix_tables), true);
  (void)filled;
}

}  // namespace velmora::codec
