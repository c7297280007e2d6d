// velmora-delta: makes and applies single deltas from the command line, so the codec can be timed
// and compared with other tools on real files without the patch container around it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/encode_memory.h"
#include "patchengine/codec/span_reader.h"

namespace {

// A file mapped read-only (empty files map to an empty span); what is not a regular file (a pipe,
// say) is read into memory instead.
class Mapped {
 public:
  bool Open(const char* path, std::string* err) {
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      *err = std::string("cannot open ") + path + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      std::uint8_t buf[1 << 16];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) owned_.insert(owned_.end(), buf, buf + n);
      ::close(fd);
      if (n < 0) {
        *err = std::string("cannot read ") + path;
        return false;
      }
      data_ = owned_.data();
      size_ = owned_.size();
      return true;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        *err = std::string("cannot map ") + path;
        ::close(fd);
        return false;
      }
      data_ = static_cast<const std::uint8_t*>(p);
      mapped_ = true;
    }
    ::close(fd);
    return true;
  }
  ~Mapped() {
    if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;
};

// Old content read with pread, a piece at a time, as the engine's bounded windows do: with it
// (VELMORA_DELTA_PREAD=1) the apply's memory is the decoder's own, whatever the file size.
class PreadReader final : public velmora::codec::OldReader {
 public:
  PreadReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) {
        *err = "cannot read the old file";
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class FileWriter final : public velmora::codec::NewWriter {
 public:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_) != data.size()) {
      *err = "cannot write the new file";
      return false;
    }
    return true;
  }

 private:
  std::FILE* f_;
};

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

// VELMORA_DELTA_LEVEL and VELMORA_DELTA_CODEC choose the encoder's level and codec id, and
// VELMORA_DELTA_DEFLATE=0 keeps it from trying codec 3, for comparisons.
velmora::codec::EncodeOptions Options() {
  velmora::codec::EncodeOptions o;
  if (const char* v = std::getenv("VELMORA_DELTA_LEVEL")) o.level = std::atoi(v);
  if (const char* v = std::getenv("VELMORA_DELTA_CODEC")) o.codec = std::atoi(v);
  if (const char* v = std::getenv("VELMORA_DELTA_DEFLATE")) o.deflate = std::atoi(v) != 0;
  return o;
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
  velmora::codec::GiveLargeBuffersBack();
  const std::string cmd = argv[1];
  std::string err;
  if (cmd == "make") {
    // Both files mapped rather than copied: the encoder reads the new content only after it has
    // indexed the old, so the new file's pages come in only then.
    Mapped old_file, new_file;
    std::vector<std::uint8_t> delta;
    if (!old_file.Open(argv[2], &err) || !new_file.Open(argv[3], &err) ||
        !velmora::codec::MakeDelta(old_file.bytes(), new_file.bytes(), &delta, &err, Options()) ||
        !WriteFile(argv[4], delta.data(), delta.size(), &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "apply") {
    // Applied streamed, as the engine does, with a progress function so that timings include
    // its cost; with VELMORA_DELTA_PROGRESS set the tool says how evenly the calls came.
    Mapped old_file, delta_file;
    if (!old_file.Open(argv[2], &err) || !delta_file.Open(argv[3], &err)) {
      std::fprintf(stderr, "velmora-delta: %s\n", err.c_str());
      return 1;
    }
    std::FILE* f = std::fopen(argv[4], "wb");
    if (!f) {
      std::fprintf(stderr, "velmora-delta: cannot create %s: %s\n", argv[4], std::strerror(errno));
      return 1;
    }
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
    velmora::codec::SpanReader mapped(old_file.bytes());
    const int old_fd = ::open(argv[2], O_RDONLY);
    PreadReader pread_reader(old_fd, old_file.bytes().size());
    velmora::codec::OldReader& reader = std::getenv("VELMORA_DELTA_PREAD") != nullptr && old_fd >= 0
                                            ? static_cast<velmora::codec::OldReader&>(pread_reader)
                                            : mapped;
    FileWriter writer(f);
    bool applied =
        velmora::codec::ApplyDeltaStreamed(reader, delta_file.bytes(), writer, &err, progress);
    if (old_fd >= 0) ::close(old_fd);
    if (std::fclose(f) != 0 && applied) {
      err = std::string("cannot write ") + argv[4];
      applied = false;
    }
    if (!applied) {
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
