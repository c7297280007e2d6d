// One codec 2 block while it is being made: its symbols wait here until the block ends, then get
// codes built from their own counts (or only the block's size in bits, to decide where it ends).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patchengine/codec/block_format.h"

namespace velmora::codec::block {

// Symbols of one block, before the codes are known.
class BlockBuilder {
 public:
  void Sym(unsigned table, unsigned sym, unsigned extra_bits = 0, std::uint64_t extra = 0) {
    tokens_.push_back(Token::Plain(table, sym, extra_bits, extra));
  }
  // A change symbol of class `cls`; its group comes from `before`, the output byte before it.
  void Change(unsigned cls, unsigned before, unsigned sym) {
    tokens_.push_back(Token::Grouped(kTabChange + cls * kChangeGroups, before, sym));
    ++changes_;
  }
  void Num(unsigned table, std::uint64_t v) {
    const NumCode c = NumToSym(v);
    Sym(table, c.sym, c.extra_bits, c.extra);
  }
  // A literal and the output byte before it (its context).
  void Literal(std::uint8_t prev, std::uint8_t b) {
    lits_.push_back(b);
    lit_prev_.push_back(prev);
  }
  void Stored(std::span<const std::uint8_t> b) {
    stored_.insert(stored_.end(), b.begin(), b.end());
  }
  void Produced(std::uint64_t n) { out_len_ += n; }
  std::uint64_t produced() const { return out_len_; }

  // Writes the block to `body` and empties the builder.
  void Flush(std::vector<std::uint8_t>* body) {
    if (out_len_ == 0) return;
    Build(body);
    tokens_.clear();
    lits_.clear();
    lit_prev_.clear();
    stored_.clear();
    out_len_ = 0;
    changes_ = 0;
  }

  // Bits the block would take as it stands, tables included; with `next` joined to it.
  std::uint64_t Cost() const { return out_len_ == 0 ? 0 : Build(nullptr); }
  std::uint64_t CostWith(const BlockBuilder& next) const { return Build(nullptr, &next); }

  // Takes the symbols of `o`, which comes right after this block's.
  void Append(const BlockBuilder& o) {
    o.tokens_.ForEach([&](Token k) { tokens_.push_back(k); });
    lits_.insert(lits_.end(), o.lits_.begin(), o.lits_.end());
    lit_prev_.insert(lit_prev_.end(), o.lit_prev_.begin(), o.lit_prev_.end());
    stored_.insert(stored_.end(), o.stored_.begin(), o.stored_.end());
    out_len_ += o.out_len_;
    changes_ += o.changes_;
  }

  void Clear() {
    tokens_.clear();
    lits_.clear();
    lit_prev_.clear();
    stored_.clear();
    out_len_ = 0;
    changes_ = 0;
  }

 private:
  // Chooses the context groups and the codes; writes the block when `body` is set, and returns
  // its size in bits either way. With `next` (an estimate only), the block is this one and
  // `next` joined, without making the joined copy.
  std::uint64_t Build(std::vector<std::uint8_t>* body, const BlockBuilder* next = nullptr) const;

  // One symbol in eight bytes (the encoder's largest store): table 8 bits, symbol 9, extra bit
  // count 6, grouped 1, then 40 bits of extra (a number's symbol leaves at most 37) or, for a
  // grouped symbol (a change: the table moves by the group of `before`), `before`.
  class Token {
   public:
    Token() = default;  // left unset, so that a chunk of them is not written before its use
    static Token Plain(unsigned table, unsigned sym, unsigned extra_bits, std::uint64_t extra) {
      return Token{table | sym << 8 | std::uint64_t{extra_bits} << 17 | extra << 24};
    }
    static Token Grouped(unsigned table, unsigned before, unsigned sym) {
      return Token{table | sym << 8 | std::uint64_t{1} << 23 | std::uint64_t{before} << 24};
    }
    unsigned table() const { return v_ & 0xFF; }
    unsigned sym() const { return (v_ >> 8) & 0x1FF; }
    unsigned extra_bits() const { return (v_ >> 17) & 0x3F; }
    bool grouped() const { return (v_ >> 23) & 1; }
    unsigned before() const { return static_cast<unsigned>(v_ >> 24) & 0xFF; }
    std::uint64_t extra() const { return v_ >> 24; }

   private:
    explicit Token(std::uint64_t v) : v_(v) {}
    std::uint64_t v_;
  };
  static_assert(kTabCount <= 256 && kRunSyms <= 512 && kChangeSyms <= 512 && kNumBits <= 40);
  // The symbols in chunks of 1 MiB rather than one array: a block takes unit after unit, and a
  // growing array is up to twice its content, three times while it moves (7za.exe's make peak:
  // 0.9 MB less). Chunks this large come from the system, resident only as far as they are
  // filled, and go back to it whole; small pieces (a deque's) stay in the heap after a block,
  // unused by the large buffers that follow (mariadbd's make peak: 4 MB more).
  class Tokens {
   public:
    void push_back(Token k) {
      if (size_ == chunks_.size() * kChunk) {
        chunks_.push_back(std::make_unique_for_overwrite<Token[]>(kChunk));
      }
      chunks_[size_ / kChunk][size_ % kChunk] = k;
      ++size_;
    }
    template <class F>
    void ForEach(F&& f) const {
      for (std::size_t c = 0, left = size_; left > 0; ++c) {
        const std::size_t n = left < kChunk ? left : kChunk;
        for (std::size_t i = 0; i < n; ++i) f(chunks_[c][i]);
        left -= n;
      }
    }
    // The first chunk is kept for the next block or unit.
    void clear() {
      if (chunks_.size() > 1) chunks_.resize(1);
      size_ = 0;
    }

   private:
    static constexpr std::size_t kChunk = (std::size_t{1} << 20) / sizeof(Token);
    std::vector<std::unique_ptr<Token[]>> chunks_;
    std::size_t size_ = 0;
  };
  Tokens tokens_;
  std::vector<std::uint8_t> lits_, lit_prev_, stored_;
  std::uint64_t out_len_ = 0;
  std::size_t changes_ = 0;  // grouped tokens, counted as they come rather than in each Build
};

}  // namespace velmora::codec::block
