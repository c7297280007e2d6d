// The patch trailer: where fillers put the patch data and how engines find it again.
#include "core/trailer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Trailer, FindsDataInFrontOfTrailer) {
  std::vector<std::uint8_t> file(300, 'e');
  const std::string payload = "script";
  file.insert(file.end(), payload.begin(), payload.end());
  // The argument is the offset where the data begins. The 6 payload bytes take 300 to 305 and the
  // trailer starts at 306, which is the exclusive data_end expected below.
  const auto t = velmora::MakeTrailer(300);
  ASSERT_EQ(t.size(), velmora::kTrailerSize);
  file.insert(file.end(), t.begin(), t.end());
  velmora::PatchDataSpan span;
  std::string err;
  ASSERT_TRUE(velmora::FindPatchData(file, &span, &err)) << err;
  EXPECT_EQ(span.data_begin, 300u);
  EXPECT_EQ(span.data_end, 306u);
}

TEST(Trailer, RejectsMissingMarkerShortFileAndOffsetBehindTrailer) {
  velmora::PatchDataSpan span;
  std::string err;
  std::vector<std::uint8_t> plain(100, 0);
  EXPECT_FALSE(velmora::FindPatchData(plain, &span, &err));
  std::vector<std::uint8_t> tiny(3, 0);
  EXPECT_FALSE(velmora::FindPatchData(tiny, &span, &err));
  // The trailer itself is well formed here and starts at 20. Its offset of 25 would make the data
  // begin behind its own end, so the offset alone must cause the refusal.
  std::vector<std::uint8_t> file(20, 0);
  const auto t = velmora::MakeTrailer(25);  // points past the trailer's own start
  file.insert(file.end(), t.begin(), t.end());
  EXPECT_FALSE(velmora::FindPatchData(file, &span, &err));
}

TEST(Trailer, EmptyPayloadIsFound) {
  std::vector<std::uint8_t> file(40, 1);
  // Offset 40 is exactly where the trailer starts. This is the largest offset accepted: begin and
  // end are both 40, and the call succeeds with an empty span.
  const auto t = velmora::MakeTrailer(40);
  file.insert(file.end(), t.begin(), t.end());
  velmora::PatchDataSpan span;
  std::string err;
  ASSERT_TRUE(velmora::FindPatchData(file, &span, &err)) << err;
  EXPECT_EQ(span.data_begin, span.data_end);
}

}  // namespace
