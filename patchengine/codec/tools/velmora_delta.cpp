// velmora-delta: makes and applies single deltas from the command line, so the codec can be timed
// and compared with other tools on real files without the patch container around it.
#include <chrono>
#include <cstdio>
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
    if (!velmora::codec::ApplyDelta(old_data, delta, out, &err) ||
        !WriteFile(argv[4], out.data(), out.size(), &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
