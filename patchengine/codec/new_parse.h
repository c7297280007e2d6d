// Choosing literals and copies from earlier new content for a stretch the old content has no
// match for. A greedy choice takes the longest match at each point; new code is better served by
// weighing every match length and distance at every position by what the block coder will
// charge for it (prices learnt from the choices made so far), and keeping the cheapest path.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patchengine/codec/block_format.h"
#include "patchengine/codec/new_matcher.h"

namespace velmora::codec {

// Bits the block coder takes for the symbols the parse chooses between, estimated from how often
// each was chosen before (in the stretches parsed so far).
class NewPrices {
 public:
  NewPrices();
  // A literal after the byte `prev`: the block coder's tables follow the byte before.
  float Literal(std::uint8_t prev, std::uint8_t b) const;
  float Op(unsigned ctx, unsigned op) const { return op_[ctx][op]; }
  float LitStart() const { return lit_start_; }
  // A number symbol and its extra bits.
  float NewLen(std::uint64_t len) const {
    return len < kShortLens ? short_len_[len] : Num(len_, len - block::kMinNewCopy);
  }
  float Dist(std::uint64_t dist) const { return Num(dist_, dist - 1); }

  void SeeLiteral(std::uint8_t prev, std::uint8_t b);
  void SeeLitRun(unsigned ctx, std::uint64_t n);
  void SeeCopy(unsigned ctx, int rep, std::uint64_t dist, std::uint64_t len);

 private:
  static float Num(const std::vector<float>& price, std::uint64_t v);
  void Seen();
  void Update();

  // Counts under each byte before: a row is halved once its total passes 4096, so none passes
  // 4097 and 16 bits hold it (128 KB, not 256, whatever the content's size).
  std::vector<std::uint16_t> lit1_n_;
  std::vector<std::uint32_t> lit1_total_;
  std::vector<std::uint32_t> lit_n_, len_n_, dist_n_, litlen_n_;
  std::uint32_t op_n_[2][block::kOpCount];
  static constexpr std::uint64_t kShortLens = 256;
  std::vector<float> lit_, len_, dist_;
  float short_len_[kShortLens] = {};  // NewLen of the lengths below kShortLens
  std::vector<float> lit_p_;          // order-0 probabilities behind lit_
  float op_[2][block::kOpCount];
  float lit_start_ = 0;
  std::uint32_t since_ = 0, next_update_ = 256;
};

// One step of a parse: `lit` literals, then a copy of `len` bytes from `dist` back (none if
// `len` is 0).
struct NewStep {
  std::uint64_t lit, len, dist;
};

// The cheapest steps for new content [begin, end) found with `m`, starting from the recent
// distances `rep` and the op context `ctx`. The steps' copies are exact and within the window.
// `prices` learns the steps chosen.
void ParseNew(std::span<const std::uint8_t> data, NewMatcher& m, std::uint64_t begin,
              std::uint64_t end, const std::uint32_t (&rep)[3], unsigned ctx, NewPrices& prices,
              std::vector<NewStep>* steps);

}  // namespace velmora::codec
