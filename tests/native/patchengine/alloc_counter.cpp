// The counting operator new of the memory tests; see alloc_counter.h. Each block carries its size
// in a header in front of it so that the delete side can count it off.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloctest {
namespace {

// Sizes are counted as requested, without the header. g_largest also records requests that are
// then refused.
std::atomic<std::int64_t> g_live{0}, g_peak{0}, g_largest{0}, g_countdown{0};
std::atomic<bool> g_fired{false};
// At least 16 and never below the strictest fundamental alignment, so the address behind the
// header stays as aligned as malloc's.
constexpr std::size_t kHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

void* Take(std::size_t n) noexcept {
  const auto want = static_cast<std::int64_t>(n);
  // Raises the maximum without a lock: a failed exchange reloads l, and the loop ends once the
  // stored value is large enough.
  for (std::int64_t l = g_largest.load(); want > l && !g_largest.compare_exchange_weak(l, want);) {
  }
  // fetch_sub returns the value before the subtraction. After FailAt(3) the requests see 3, 2 and
  // 1, so the third fails; the count is then 0 and later ones go through.
  if (g_countdown.load() > 0 && g_countdown.fetch_sub(1) == 1) {
    g_fired = true;
    return nullptr;
  }
  // Without this check, adding the header could wrap around to a tiny block.
  if (n > SIZE_MAX - kHeader) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::int64_t now = g_live.fetch_add(want) + want;
  for (std::int64_t pk = g_peak.load(); now > pk && !g_peak.compare_exchange_weak(pk, now);) {
  }
  return p + kHeader;
}

void Give(void* q) noexcept {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(p)));
  std::free(p);
}

}  // namespace

// The peak restarts from what is still held. The live count must stay, since those blocks will be
// subtracted when freed.
void Reset() {
  g_peak = g_live.load();
  g_largest = 0;
}
std::int64_t Live() {
  return g_live;
}
std::int64_t Peak() {
  return g_peak;
}
std::int64_t Largest() {
  return g_largest;
}
void FailAt(std::int64_t n) {
  g_fired = false;
  g_countdown = n;
}
bool Fired() {
  return g_fired;
}

}  // namespace alloctest

void* operator new(std::size_t n) {
  if (void* p = alloctest::Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = alloctest::Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return alloctest::Take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return alloctest::Take(n);
}
void operator delete(void* p) noexcept {
  alloctest::Give(p);
}
void operator delete[](void* p) noexcept {
  alloctest::Give(p);
}
// The size passed in is not needed, because the header holds it.
void operator delete(void* p, std::size_t) noexcept {
  alloctest::Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  alloctest::Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  alloctest::Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  alloctest::Give(p);
}
