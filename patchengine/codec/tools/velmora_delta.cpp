// velmora-delta: makes and applies single deltas from the command line, so the codec can be timed
// and compared with other tools on real files without the patch container around it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"

namespace {

bool ReadFile(const char* path, std::vector<std::uint8_t>* data, std::string* err) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    *err = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  data->clear();
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) data->reserve(static_cast<std::size_t>(size));
    std::fseek(f, 0, SEEK_SET);
  }
  std::uint8_t buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *err = std::string("cannot read ") + path;
  return ok;
}

bool WriteFile(const char* path, const std::uint8_t* data, std::size_t size, std::string* err) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    *err = std::string("cannot create ") + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  if (std::fclose(f) != 0 || !ok) {
    *err = std::string("cannot write ") + path;
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: velmora-delta make OLD NEW DELTA\n"
               "       velmora-delta apply OLD DELTA NEW\n"
               "OLD may be /dev/null (a delta from nothing is plain compression).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Usage();
  const std::string cmd = argv[1];
  std::string err;
  std::vector<std::uint8_t> old_data;
  if (cmd == "make") {
    std::vector<std::uint8_t> new_data, delta;
    if (!ReadFile(argv[2], &old_data, &err) || !ReadFile(argv[3], &new_data, &err) ||
        !velmora::codec::MakeDelta(old_data, new_data, &delta, &err) ||
        !WriteFile(argv[4], delta.data(), delta.size(), &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "apply") {
    std::vector<std::uint8_t> delta;
    std::uint64_t size = 0;
    if (!ReadFile(argv[2], &old_data, &err) || !ReadFile(argv[3], &delta, &err) ||
        !velmora::codec::DeltaOutputSize(delta, &size, &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    std::vector<std::uint8_t> out(size);
    // Applied with a progress function, as the engine does, so that timings include its cost;
    // with VELMORA_DELTA_PROGRESS set the tool says how evenly the calls came.
    using Clock = std::chrono::steady_clock;
    std::uint64_t calls = 0;
    Clock::duration longest{};
    Clock::time_point last = Clock::now();
    std::uint64_t longest_at = 0;
    const auto progress = [&](std::uint64_t done) {
      const Clock::time_point now = Clock::now();
      if (now - last > longest) longest_at = done;
      longest = std::max(longest, now - last);
      last = now;
      ++calls;
      return true;
    };
    const bool applied = velmora::codec::ApplyDelta(old_data, delta, out, &err, progress);
    if (Clock::now() - last > longest) longest_at = size;
    longest = std::max(longest, Clock::now() - last);
    if (!applied || !WriteFile(argv[4], out.data(), out.size(), &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    if (std::getenv("VELMORA_DELTA_PROGRESS") != nullptr) {
      std::fprintf(stderr, "velmora-delta: %llu progress calls, longest gap %.3f ms (to %llu)\n",
                   static_cast<unsigned long long>(calls),
                   std::chrono::duration<double, std::milli>(longest).count(),
                   static_cast<unsigned long long>(longest_at));
    }
    return 0;
  }
  return Usage();
}
