// Applying a codec 2 body (docs/delta-codec.md): block by block, the output going out in order
// through a window that keeps what later copies may still reach, the old content read through a
// small cache. Memory is a constant (about 5.5 MiB at most, less for small outputs) whatever the
// sizes in the delta say.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "patchengine/codec/block_bits.h"
#include "patchengine/codec/decode_support.h"

namespace velmora::codec {
namespace block {

bool ReadTable(BitReader& r, unsigned alphabet, std::uint16_t* room, TableRef* t, bool* zero) {
  r.Refill();
  *zero = false;
  if (r.Take(1) == 1) {
    // One symbol: symbol 0 (also what a table nothing uses says) or the one given.
    if (r.Take(1) == 0) {
      *zero = true;
      return true;
    }
    const auto sym = static_cast<unsigned>(r.Take(SymbolBits(alphabet)));
    if (sym >= alphabet) return false;
    t->e = room;
    t->mask = 0;
    room[0] = static_cast<std::uint16_t>(sym << 4);
    return true;
  }
  std::uint8_t len[512];
  // Counted as they are read, for the check and the sort below.
  unsigned count[kMaxCodeLen + 1] = {};
  unsigned n = 0;
  while (n < alphabet) {
    r.Refill();
    const auto c = static_cast<unsigned>(r.Take(4));
    if (c <= kMaxCodeLen) {
      len[n++] = static_cast<std::uint8_t>(c);
      ++count[c];
      continue;
    }
    unsigned zeros;
    if (c == 13) {
      zeros = 2 + static_cast<unsigned>(r.Take(4));
    } else if (c == 14) {
      zeros = 18 + static_cast<unsigned>(r.Take(8));
    } else {
      return false;
    }
    if (zeros > alphabet - n) return false;
    std::memset(len + n, 0, zeros);
    n += zeros;
    count[0] += zeros;
  }
  // Canonical codes: shorter first, then by symbol; the code must fill the space exactly.
  std::uint32_t space = 0;
  for (int l = 1; l <= kMaxCodeLen; ++l) space += count[l] << (kMaxCodeLen - l);
  if (space != (1u << kMaxCodeLen) || alphabet - count[0] < 2) return false;
  // The entries repeat with the period of the longest code: one period is filled.
  int longest = kMaxCodeLen;
  while (count[longest] == 0) --longest;
  t->e = room;
  t->mask = (1u << longest) - 1;
  // Codes sorted by length, so the period is filled by doubling: once every code of up to l bits
  // is in the first 2^l entries, those repeat with that period, and one copy of them makes the
  // first 2^(l+1); each code is then stored once instead of at every repeat.
  std::uint32_t end[kMaxCodeLen + 1];
  end[0] = 0;
  for (int l = 1; l <= kMaxCodeLen; ++l) end[l] = end[l - 1] + count[l];
  std::uint32_t next[kMaxCodeLen + 1];
  for (int l = 1; l <= kMaxCodeLen; ++l) next[l] = end[l - 1];
  std::uint32_t sorted[512];  // code << 16 | entry
  ForEachCanonicalCode<kMaxCodeLen>(len, alphabet,
                                    [&sorted, &next](unsigned s, std::uint32_t rev, unsigned l) {
                                      sorted[next[l]++] = rev << 16 | s << 4 | l;
                                    });
  std::uint32_t k = 0;
  for (int l = 1; l <= longest; ++l) {
    const std::uint32_t half = 1u << (l - 1);
    std::memcpy(room + half, room, half * sizeof *room);
    for (; k < end[l]; ++k) room[sorted[k] >> 16] = static_cast<std::uint16_t>(sorted[k]);
  }
  return true;
}

}  // namespace block

namespace {

using namespace block;

// The ways a codec 2 body can be malformed; the numbers are those of docs/delta-codec.md and
// appear in the message, so a report names the check that refused the delta.
enum BodyError {
  kBlockHeaderTruncated = 1,
  kBlockLength = 2,
  kBlockFlags = 3,
  kBlockTruncated = 4,
  kBadTable = 5,
  kLiteralContext = 6,
  kTableLength = 7,
  kInstructionsTruncated = 8,
  kLiteralsTruncated = 9,
  kInstructionsLength = 10,
  kLiteralsLength = 11,
  kStoredLength = 12,
  kLiteralsPastBlock = 13,
  kStoredShort = 14,
  kAlignment = 15,
  kCopyOutsideOld = 16,
  kCopyPastBlock = 17,
  kChangeOutside = 18,
  kChangePredictsNothing = 19,
  kEmptyCopy = 20,
  kBeforeWindow = 21,
  kDataAfterEnd = 22,
  kChecksum = 23,
  kRepeatFirst = 24,
};
constexpr const char* kBodyErrors[] = {
    "",
    "block header is truncated",
    "block length out of range",
    "block flags have reserved bits set",
    "block is truncated",
    "bad code table",
    "context group out of range",
    "table section has the wrong length",
    "instruction stream is truncated",
    "literal stream is truncated",
    "instruction stream has the wrong length",
    "literal stream has the wrong length",
    "stored section has the wrong length",
    "literals run past the block",
    "stored section is too short",
    "alignment out of range",
    "copy reads outside the old content",
    "copy runs past the block",
    "change reaches past the copy's bounds",
    "value change predicts nothing",
    "empty copy",
    "copy reaches before the window",
    "body has data after its last block",
    "rebuilt content fails its checksum",
    "repeat before any change",
};

// Literals are decoded in pieces of this many, so progress calls keep their pace through them.
constexpr std::size_t kLiteralPiece = kProgressInterval / kProgressCodedWeight;

// The new content on its way out: what later copies may reach stays in the buffer, the rest has
// gone to the writer (and into the checksum).
class Window {
 public:
  bool Init(std::uint64_t new_size, std::string* err) {
    const std::uint64_t cap = std::min<std::uint64_t>(new_size, kHistory + kPiece);
    buf_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(cap) + 1]);
    if (!buf_) return NoMemory(err);
    cap_ = static_cast<std::size_t>(cap);
    return true;
  }
  // Room for `n` (at most kPiece) more bytes at Here().
  bool Make(std::size_t n, NewWriter& w, std::string* err) {
    if (cap_ - pos_ >= n) return true;
    if (!Flush(w, err)) return false;
    const std::size_t keep = std::min<std::size_t>(pos_, kHistory);
    std::memmove(buf_.get(), buf_.get() + pos_ - keep, keep);
    pos_ = flushed_ = keep;
    return true;
  }
  std::uint8_t* Here() { return buf_.get() + pos_; }
  std::size_t Room() const { return cap_ - pos_; }
  void Advance(std::size_t n) {
    pos_ += n;
    total_ += n;
  }
  // How far back a copy may reach from here.
  std::uint64_t Reach() const { return std::min<std::uint64_t>(total_, kHistory); }
  std::uint64_t total() const { return total_; }
  bool Flush(NewWriter& w, std::string* err) {
    if (pos_ == flushed_) return true;
    const std::span<const std::uint8_t> piece(buf_.get() + flushed_, pos_ - flushed_);
    crc_ = Crc32Extend(crc_, piece);
    flushed_ = pos_;
    return w.Write(piece, err);
  }
  std::uint32_t crc() const { return crc_; }

  // The largest piece the decoder writes in one step.
  static constexpr std::size_t kPiece = 4u << 20;

 private:
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0, pos_ = 0, flushed_ = 0;
  std::uint64_t total_ = 0;
  std::uint32_t crc_ = 0;
};

// Most runs between changes are a few bytes: copied inline rather than through a call.
inline void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
}

// Old content through the reader. Content the reader holds whole in memory is used in place;
// otherwise a cache of up to 1024 pages of 4 KiB (4 MiB; fewer for a smaller old content, which
// then stays whole in it), each page at the slot its number picks, keeps the places the copies
// come back to, and a miss reads one page, so a jump to another alignment costs one small read.
// Long runs are read straight into the output.
class OldCache {
 public:
  explicit OldCache(OldReader& r) : r_(r), size_(r.Size()) {}
  bool Init(std::string* err) {
    if (const auto v = r_.View(0, size_); size_ > 0 && v.size() == size_) {
      whole_ = v.data();
      return true;
    }
    const std::uint64_t pages = (size_ + kPage - 1) / kPage;
    slots_ = 1;
    while (slots_ < kMaxSlots && slots_ < pages) slots_ *= 2;
    buf_.reset(new (std::nothrow) std::uint8_t[slots_ * kPage]);
    tag_.reset(new (std::nothrow) std::uint64_t[slots_]);
    if (!buf_ || !tag_) return NoMemory(err);
    std::fill(tag_.get(), tag_.get() + slots_, kNoPage);
    return true;
  }
  std::uint64_t size() const { return size_; }
  // The whole old content when the reader holds it in memory, else null.
  const std::uint8_t* whole() const { return whole_; }

  // Where old bytes [pos, pos + n) are at hand in memory already, or null.
  const std::uint8_t* Peek(std::uint64_t pos, std::uint64_t n) const {
    if (whole_ != nullptr) return whole_ + pos;
    const std::uint64_t page = pos / kPage;
    const std::size_t off = static_cast<std::size_t>(pos % kPage);
    const std::size_t slot = static_cast<std::size_t>(page & (slots_ - 1));
    if (tag_[slot] != page || n > kPage - off) return nullptr;
    return buf_.get() + slot * kPage + off;
  }

  // Copies old bytes [pos, pos + n) to dst; the caller checked the range.
  bool Get(std::uint64_t pos, std::size_t n, std::uint8_t* dst, std::string* err) {
    if (whole_ != nullptr) {
      CopyBytes(dst, whole_ + pos, n);
      return true;
    }
    while (n > 0) {
      if (n >= kDirect) return r_.Read(pos, std::span(dst, n), err);
      const std::uint64_t page = pos / kPage;
      const std::size_t off = static_cast<std::size_t>(pos % kPage);
      const std::size_t slot = static_cast<std::size_t>(page & (slots_ - 1));
      std::uint8_t* mem = buf_.get() + slot * kPage;
      if (tag_[slot] != page) {
        const auto len =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPage, size_ - page * kPage));
        tag_[slot] = kNoPage;
        if (!r_.Read(page * kPage, std::span(mem, len), err)) return false;
        tag_[slot] = page;
      }
      const std::size_t take = std::min(n, kPage - off);
      CopyBytes(dst, mem + off, take);
      dst += take;
      pos += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr std::size_t kPage = 4096, kMaxSlots = 1024, kDirect = 4 * kPage;
  static constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
  OldReader& r_;
  std::uint64_t size_;
  const std::uint8_t* whole_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::unique_ptr<std::uint64_t[]> tag_;
  std::size_t slots_ = 0;
};

// Where an unused table points: symbol 0, no bits.
const std::uint16_t kZeroEntry = 0;

// The literal tables once more, in the form the literal loop reads: the entry for the previous
// byte's group at each kLitRoot bits, which says the symbol, its length and where the next
// byte's group starts (the map from a byte to its group folded in, so a literal waits on one
// load instead of two). Codes longer than kLitRoot bits, rare, are found behind the entry of
// their first bits, in a small second table.
constexpr int kLitRoot = 8;
constexpr std::uint32_t kLitSub = 1u << (kMaxCodeLen - kLitRoot);
constexpr std::uint32_t kLitSubFlag = 0x80000000u;
constexpr std::uint32_t kLitRoots = kLitContexts << kLitRoot;

// Room for every table of a block at its longest; each takes only its period, packed.
struct Tables {
  std::uint16_t pool[kTabCount << kMaxCodeLen];
  std::uint32_t lit[kLitRoots + (kLitRoots * kLitSub)];
};

// A reader worked on as a local and written back when the scope ends.
struct LocalReader {
  explicit LocalReader(BitReader& home) : r(home), home_(home) {}
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;
  ~LocalReader() { home_ = r; }
  BitReader r;

 private:
  BitReader& home_;
};

class BlockDecoder {
 public:
  bool Bad(BodyError e) {
    if (err_) {
      *err_ = std::string("delta is corrupt: ") + kBodyErrors[e] + " (codec 2 error " +
              std::to_string(static_cast<int>(e)) + ")";
    }
    return false;
  }

  BlockDecoder(OldReader& old, NewWriter& out, Ticker& tick, std::string* err)
      : old_(old), out_(out), tick_(tick), err_(err) {}

  bool Run(std::span<const std::uint8_t> body, const DeltaHeader& h) {
    tables_.reset(new (std::nothrow) Tables);
    if (!tables_) return NoMemory(err_);
    if (!win_.Init(h.new_size, err_) || !old_.Init(err_)) return false;
    std::size_t pos = 0;
    while (win_.total() < h.new_size) {
      if (!Block(body, &pos, h.new_size - win_.total())) return false;
    }
    if (pos != body.size()) return Bad(kDataAfterEnd);
    if (!win_.Flush(out_, err_)) return false;
    if (win_.crc() != h.new_crc) return Bad(kChecksum);
    return tick_.Last(h.new_size) || Stopped(err_);
  }

 private:
  bool Block(std::span<const std::uint8_t> body, std::size_t* pos, std::uint64_t left) {
    std::uint64_t out_len, sizes[4];
    if (!ReadVarint(body, pos, &out_len)) return Bad(kBlockHeaderTruncated);
    if (out_len == 0 || out_len > left) return Bad(kBlockLength);
    if (*pos >= body.size()) return Bad(kBlockHeaderTruncated);
    const std::uint8_t flags = body[(*pos)++];
    if (flags != 0) return Bad(kBlockFlags);
    for (auto& s : sizes) {
      if (!ReadVarint(body, pos, &s)) return Bad(kBlockHeaderTruncated);
    }
    std::span<const std::uint8_t> part[4];
    for (int i = 0; i < 4; ++i) {
      if (sizes[i] > body.size() - *pos) return Bad(kBlockTruncated);
      part[i] = body.subspan(*pos, static_cast<std::size_t>(sizes[i]));
      *pos += static_cast<std::size_t>(sizes[i]);
    }
    BitReader tr(part[0]);
    const auto groups = static_cast<unsigned>(tr.Take(kLitMapBits)) + 1;
    const unsigned map_bits = groups > 1 ? SymbolBits(groups) : 0;
    for (unsigned b = 0; b < 256; ++b) {
      tr.Refill();
      lit_map_[b] = static_cast<std::uint8_t>(tr.Take(map_bits));
      if (lit_map_[b] >= groups) return Bad(kLiteralContext);
    }
    tr.Refill();
    const auto change_groups = static_cast<unsigned>(tr.Take(kChangeMapBits)) + 1;
    const unsigned change_bits = change_groups > 1 ? SymbolBits(change_groups) : 0;
    for (unsigned b = 0; b < 256; ++b) {
      tr.Refill();
      change_map_[b] = static_cast<std::uint8_t>(tr.Take(change_bits));
      if (change_map_[b] >= change_groups) return Bad(kLiteralContext);
    }
    std::size_t used = 0;
    for (unsigned t = 0; t < kTabCount; ++t) {
      bool zero = false;
      if (!ReadTable(tr, TableAlphabet(t), tables_->pool + used, &tab_[t], &zero)) {
        return Bad(kBadTable);
      }
      if (zero) {
        tab_[t] = TableRef{&kZeroEntry, 0};
      } else {
        used += tab_[t].mask + 1;
      }
    }
    if (!tr.ExactlyUsed()) return Bad(kTableLength);
    lit_ready_ = false;
    cmd_ = BitReader(part[1]);
    lit_ = BitReader(part[2]);
    stored_ = part[3];
    stored_pos_ = 0;
    if (!Instructions(out_len)) return false;
    if (!cmd_.ExactlyUsed()) return Bad(kInstructionsLength);
    if (!lit_.ExactlyUsed()) return Bad(kLiteralsLength);
    if (stored_pos_ != stored_.size()) return Bad(kStoredLength);
    return true;
  }

  std::uint64_t Number(unsigned table) {
    cmd_.Refill();
    const unsigned sym = tab_[table].Decode(cmd_);
    return NumBase(sym) + cmd_.Take(NumExtraBits(sym));
  }

  bool Instructions(std::uint64_t out_len) {
    const std::uint64_t end = win_.total() + out_len;
    while (win_.total() < end) {
      if (cmd_.Overran()) return Bad(kInstructionsTruncated);
      const std::uint64_t left = end - win_.total();
      cmd_.Refill();
      const unsigned op = tab_[kTabOp + op_ctx_].Decode(cmd_);
      bool ok;
      if (op <= kOpStored) {
        const std::uint64_t n = Number(kTabLitLen) + 1;
        if (n > left) return Bad(kLiteralsPastBlock);
        ok = op == kOpLiteral ? Literals(n) : Stored(n);
        op_ctx_ = 0;
      } else if (op < kOpNewRep0) {
        std::int64_t a = st_.align;
        if (op >= kOpOldRep0 && op < kOpOldUp) {
          a = st_.rep_align[op - kOpOldRep0];
        } else if (op == kOpOldUp || op == kOpOldDown) {
          const std::uint64_t m = Number(kTabAlign) + 1;
          if (m > old_.size() + end) return Bad(kAlignment);
          a = op == kOpOldUp ? a + static_cast<std::int64_t>(m) : a - static_cast<std::int64_t>(m);
        }
        // Beyond these no copy can read anything; refusing them keeps the sums bounded.
        if (a > static_cast<std::int64_t>(old_.size()) || a < -static_cast<std::int64_t>(end)) {
          return Bad(kAlignment);
        }
        st_.SetAlign(a);
        ok = CopyBody(left);
        op_ctx_ = 1;
      } else {
        std::uint64_t d;
        unsigned j = 0;
        if (op == kOpNewDist) {
          d = Number(kTabDist) + 1;
          if (d > win_.Reach()) return Bad(kBeforeWindow);
        } else {
          j = op - kOpNewRep0;
          d = st_.rep_dist[j];
        }
        // The source is often far back, out of the caches: asked for while the length decodes.
        if (d <= win_.Reach()) __builtin_prefetch(win_.Here() - d);
        const std::uint64_t n = Number(kTabNewLen) + kMinNewCopy;
        if (d > win_.Reach()) return Bad(kBeforeWindow);
        if (n > left) return Bad(kCopyPastBlock);
        if (op == kOpNewDist) {
          st_.NewDist(static_cast<std::uint32_t>(d));
        } else {
          st_.UseDist(j, static_cast<std::uint32_t>(d));
        }
        ok = CopyNew(static_cast<std::size_t>(d), n);
        op_ctx_ = 1;
      }
      if (!ok) return false;
    }
    return true;
  }

  // Fills the literal loop's tables of the groups the map uses, from their prefix-code tables.
  void BuildLiterals() {
    bool used[kLitContexts] = {};
    for (const std::uint8_t g : lit_map_) used[g] = true;
    std::uint32_t* lt = tables_->lit;
    std::uint32_t next = kLitRoots;
    // The prefix-code entry (symbol << 4 | length) with the next byte's group above it.
    const auto entry = [this](unsigned x) {
      return x | static_cast<std::uint32_t>(lit_map_[x >> 4]) << (12 + kLitRoot);
    };
    for (unsigned g = 0; g < kLitContexts; ++g) {
      if (!used[g]) continue;
      const TableRef t = tab_[kTabLiteral + g];
      std::uint32_t* root = lt + (g << kLitRoot);
      for (std::uint32_t i = 0; i < (1u << kLitRoot); ++i) {
        const unsigned x = t.e[i & t.mask];
        if ((x & 15) <= kLitRoot) {
          root[i] = entry(x);
          continue;
        }
        root[i] = kLitSubFlag | next;
        for (std::uint32_t j = 0; j < kLitSub; ++j) {
          lt[next + j] = entry(t.e[(i | j << kLitRoot) & t.mask]);
        }
        next += kLitSub;
      }
    }
    lit_ready_ = true;
  }

  bool Literals(std::uint64_t n) {
    if (!lit_ready_) BuildLiterals();
    // The reader as a local, which the compiler keeps in registers through the stores below.
    LocalReader local(lit_);
    BitReader& lit = local.r;
    const std::uint32_t* lt = tables_->lit;
    // Offset of the next literal's group in lt.
    std::uint32_t at = static_cast<std::uint32_t>(lit_map_[win_.total() > 0 ? win_.Here()[-1] : 0])
                       << kLitRoot;
    const auto one = [&lit, lt, &at]() {
      const std::uint64_t bits = lit.Peek();
      std::uint32_t x = lt[at + (bits & ((1u << kLitRoot) - 1))];
      if (x & kLitSubFlag) [[unlikely]] {
        x = lt[(x & ~kLitSubFlag) + ((bits >> kLitRoot) & (kLitSub - 1))];
      }
      lit.Skip(x & 15);
      at = x >> 12;
      return static_cast<std::uint8_t>(x >> 4);
    };
    while (n > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kLiteralPiece));
      if (!win_.Make(piece, out_, err_)) return false;
      std::uint8_t* d = win_.Here();
      std::size_t i = 0;
      // Five codes of at most 11 bits fit the 56 a refill leaves.
      for (; i + 5 <= piece; i += 5) {
        lit.Refill();
        d[i] = one();
        d[i + 1] = one();
        d[i + 2] = one();
        d[i + 3] = one();
        d[i + 4] = one();
      }
      for (; i < piece; ++i) {
        lit.Refill();
        d[i] = one();
      }
      if (lit.Overran()) return Bad(kLiteralsTruncated);
      win_.Advance(piece);
      n -= piece;
      if (!tick_.Spend(piece * kProgressCodedWeight, win_.total())) return Stopped(err_);
    }
    return true;
  }

  bool Stored(std::uint64_t n) {
    if (n > stored_.size() - stored_pos_) return Bad(kStoredShort);
    while (n > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyPiece));
      if (!win_.Make(piece, out_, err_)) return false;
      std::memcpy(win_.Here(), stored_.data() + stored_pos_, piece);
      stored_pos_ += piece;
      win_.Advance(piece);
      n -= piece;
      if (!tick_.Spend(piece, win_.total())) return Stopped(err_);
    }
    return true;
  }

  bool CopyNew(std::size_t d, std::uint64_t n) {
    // Most are a few bytes from far back: copied 16 at a time, inline (the room leaves slack for
    // the excess, which later output overwrites; 16 back or more, no piece reads what it writes).
    if (n <= 32 && d >= 16 && win_.Room() >= 32) {
      std::uint8_t* dst = win_.Here();
      for (std::size_t i = 0; i < n; i += 16) std::memcpy(dst + i, dst - d + i, 16);
      win_.Advance(static_cast<std::size_t>(n));
      return tick_.Spend(n, win_.total()) || Stopped(err_);
    }
    while (n > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyPiece));
      if (!win_.Make(piece, out_, err_)) return false;
      std::uint8_t* dst = win_.Here();
      const std::uint8_t* src = dst - d;
      if (d >= piece) {
        std::memcpy(dst, src, piece);
      } else {
        for (std::size_t i = 0; i < piece; ++i) dst[i] = src[i];
      }
      win_.Advance(piece);
      n -= piece;
      if (!tick_.Spend(piece, win_.total())) return Stopped(err_);
    }
    return true;
  }

  // Old position of the next output byte under the current alignment, if `n` bytes from there
  // lie inside the old content.
  bool OldAt(std::uint64_t n, std::uint64_t* where) const {
    const std::int64_t o = static_cast<std::int64_t>(win_.total()) + st_.align;
    if (o < 0 || static_cast<std::uint64_t>(o) > old_.size() ||
        n > old_.size() - static_cast<std::uint64_t>(o)) {
      return false;
    }
    *where = static_cast<std::uint64_t>(o);
    return true;
  }

  // Runs of unchanged bytes from old at the current alignment, each followed by a changed byte or
  // word unless the run ends the copy.
  // The state of one copy body while it is decoded.
  struct Body {
    std::uint64_t start, left;   // output position where it began; bytes the block had left
    std::uint64_t pending;       // a byte change whose value change is to be learnt
    std::uint64_t last_run = 0;  // the last run and change, for repeats
    unsigned last_change = 0;
    bool has_pair = false;
  };
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  // Runs of unchanged bytes from old at the current alignment, each followed by a changed byte or
  // word unless the run ends the copy; a repeat symbol does the last run and change again.
  bool CopyBody(std::uint64_t left) {
    Body b{win_.total(), left, kNone};
    unsigned ctx = 0, cls = 0;
    std::uint64_t fast = FastRoom(b);
    for (;;) {
      cmd_.Refill();
      const unsigned rs = tab_[kTabRun + ctx].Decode(cmd_);
      if (rs == kRunRepeat) {
        if (!b.has_pair) return Bad(kRepeatFirst);
        const std::uint64_t n = Number(kTabRepeat) + 1;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!RunStep(b, b.last_run, &fast) || !ChangeStep(b, b.last_change, &fast)) {
            return false;
          }
          if (cmd_.Overran()) return Bad(kInstructionsTruncated);
        }
        continue;
      }
      const unsigned ns = rs >> 1;
      const std::uint64_t r = NumBase(ns) + cmd_.Take(NumExtraBits(ns));
      if (!RunStep(b, r, &fast)) return false;
      if (rs & 1) break;
      if (cmd_.Overran()) return Bad(kInstructionsTruncated);
      cmd_.Refill();
      const unsigned before = win_.total() > 0 ? win_.Here()[-1] : 0;
      const unsigned c = tab_[kTabChange + cls * kChangeGroups + change_map_[before]].Decode(cmd_);
      if (!ChangeStep(b, c, &fast)) return false;
      b.last_run = r;
      b.last_change = c;
      b.has_pair = true;
      cls = ChangeClass(c);
      ctx = RunContext(cls, r);
    }
    if (win_.total() == b.start) return Bad(kEmptyCopy);
    return true;
  }

  // How many more bytes this copy can produce without any check failing or the window filling:
  // the least of what the block has left, what the old content has left from the current
  // alignment and the window's room. Zero when the old content is not all in memory (the cache
  // path then does every step). Steps inside it need one comparison instead of a dozen.
  std::uint64_t FastRoom(const Body& b) const {
    if (old_.whole() == nullptr) return 0;
    const std::int64_t o = static_cast<std::int64_t>(win_.total()) + st_.align;
    if (o < 0 || static_cast<std::uint64_t>(o) > old_.size()) return 0;
    return std::min({b.left - (win_.total() - b.start), old_.size() - static_cast<std::uint64_t>(o),
                     static_cast<std::uint64_t>(win_.Room())});
  }

  const std::uint8_t* OldHere() const {
    return old_.whole() + static_cast<std::int64_t>(win_.total()) + st_.align;
  }

  // A short run inside the fast room is copied 16 bytes at a time (the room leaves slack for the
  // last piece's excess, which later output overwrites); anything else goes the checked way.
  bool RunStep(Body& b, std::uint64_t r, std::uint64_t* fast) {
    if (r > kFastRun || r + 16 > *fast) {
      const bool ok = Run(b, r);
      *fast = FastRoom(b);
      return ok;
    }
    const std::uint8_t* src = OldHere();
    __builtin_prefetch(src + 512);
    std::uint8_t* dst = win_.Here();
    for (std::size_t i = 0; i < r; i += 16) std::memcpy(dst + i, src + i, 16);
    const std::uint64_t here = win_.total() - b.start;
    win_.Advance(static_cast<std::size_t>(r));
    *fast -= r;
    // A value change waiting to be learnt is learnt as soon as its four bytes are out.
    if (b.pending != kNone && here + r >= b.pending + 4) {
      if (!LearnAt(b.start + b.pending)) return false;
      b.pending = kNone;
    }
    return tick_.Spend(r, win_.total()) || Stopped(err_);
  }

  bool ChangeStep(Body& b, unsigned c, std::uint64_t* fast) {
    if (*fast < 4) {
      const bool ok = Change(b, c);
      *fast = FastRoom(b);
      return ok;
    }
    const std::uint8_t* src = OldHere();
    std::uint8_t* d = win_.Here();
    unsigned width = 1;
    if (c < 255) {
      d[0] = static_cast<std::uint8_t>(src[0] + c + 1);
      if (b.pending == kNone) b.pending = win_.total() - b.start;
    } else {
      width = 4;
      if (!WordChange(c, Load32(src), static_cast<std::uint64_t>(src - old_.whole()), d)) {
        return false;
      }
    }
    win_.Advance(width);
    *fast -= width;
    return tick_.Spend(kProgressCodedWeight, win_.total()) || Stopped(err_);
  }

  // The value `was` at old position o changes by what symbol c says; the result goes to d.
  bool WordChange(unsigned c, std::uint32_t was, std::uint64_t o, std::uint8_t* d) {
    std::uint32_t delta;
    if (c < kChangeAbs) {
      delta = st_.word[c - 255];
    } else if (c == kChangeAbs) {
      delta = st_.PredictAbs(was);
    } else {
      delta = st_.PredictRel(was, o);
    }
    if (delta == 0) return Bad(kChangePredictsNothing);
    Store32(d, was + delta);
    st_.LearnValue(was, o, delta);
    return true;
  }

  static constexpr std::uint64_t kFastRun = 64;

  bool Run(Body& b, std::uint64_t r) {
    std::uint64_t here = win_.total() - b.start;
    if (r > b.left - here) return Bad(kCopyPastBlock);
    std::uint64_t o;
    if (!OldAt(r, &o)) return Bad(kCopyOutsideOld);
    // A value change waiting to be learnt is learnt as soon as its four bytes are out.
    if (b.pending != kNone && here + r >= b.pending + 4) {
      const std::uint64_t first = here >= b.pending + 4 ? 0 : b.pending + 4 - here;
      if (!CopyOld(o, first) || !LearnAt(b.start + b.pending)) return false;
      b.pending = kNone;
      o += first;
      r -= first;
    }
    return CopyOld(o, r);
  }

  bool Change(Body& b, unsigned c) {
    const std::uint64_t here = win_.total() - b.start;
    const unsigned width = c < 255 ? 1 : 4;
    std::uint64_t o;
    if (width > b.left - here || !OldAt(width, &o)) return Bad(kChangeOutside);
    if (!win_.Make(width, out_, err_)) return false;
    std::uint8_t* d = win_.Here();
    if (!old_.Get(o, width, d, err_)) return false;
    if (width == 1) {
      d[0] = static_cast<std::uint8_t>(d[0] + c + 1);
      if (b.pending == kNone) b.pending = here;
    } else {
      if (!WordChange(c, Load32(d), o, d)) return false;
    }
    win_.Advance(width);
    return tick_.Spend(kProgressCodedWeight, win_.total()) || Stopped(err_);
  }

  bool CopyOld(std::uint64_t o, std::uint64_t r) {
    // The common case, a short run inside the cached old content with room in the window.
    if (r <= 64) {
      const std::uint8_t* src = old_.Peek(o, r);
      if (src != nullptr && win_.Room() >= r) {
        // The copy goes on through the old content from here: ask for it early.
        __builtin_prefetch(src + 512);
        CopyBytes(win_.Here(), src, static_cast<std::size_t>(r));
        win_.Advance(static_cast<std::size_t>(r));
        return tick_.Spend(r, win_.total()) || Stopped(err_);
      }
    }
    while (r > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(r, kCopyPiece));
      if (!win_.Make(piece, out_, err_) || !old_.Get(o, piece, win_.Here(), err_)) return false;
      win_.Advance(piece);
      o += piece;
      r -= piece;
      if (!tick_.Spend(piece, win_.total())) return Stopped(err_);
    }
    return true;
  }

  // The 32-bit value change at new position q (four bytes already written, still in the window).
  bool LearnAt(std::uint64_t q) {
    const std::int64_t o = static_cast<std::int64_t>(q) + st_.align;
    std::uint8_t was[4];
    if (!old_.Get(static_cast<std::uint64_t>(o), 4, was, err_)) return false;
    const std::uint8_t* now = win_.Here() - (win_.total() - q);
    const std::uint32_t delta = Load32(now) - Load32(was);
    if (delta != 0) st_.LearnValue(Load32(was), static_cast<std::uint64_t>(o), delta);
    return true;
  }

  OldCache old_;
  NewWriter& out_;
  Ticker& tick_;
  std::string* err_;
  Window win_;
  std::unique_ptr<Tables> tables_;
  BitReader cmd_, lit_;
  std::span<const std::uint8_t> stored_;
  std::size_t stored_pos_ = 0;
  State st_;
  unsigned op_ctx_ = 0;
  TableRef tab_[kTabCount];
  std::uint8_t lit_map_[256] = {};  // the literal group of each previous byte
  bool lit_ready_ = false;
  std::uint8_t change_map_[256] = {};
};

}  // namespace

bool DecodeBlockBody(OldReader& old, std::span<const std::uint8_t> body, const DeltaHeader& h,
                     NewWriter& out, Ticker& tick, std::string* err) {
  BlockDecoder d(old, out, tick, err);
  return d.Run(body, h);
}

}  // namespace velmora::codec
