// Writes the seed inputs of the two fuzz targets: real patches in each of the patch target's three
// forms (plain, digest appended by the target, sealed by the target), the hostile claims of the
// reader's tests, and journals of every kind of line. run-fuzz.sh runs it; its output is kept
// under patch_reader/ and journal/ together with the inputs the fuzzers found.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patchengine/codec/delta_encode.h"
#include "patchengine/core/patch_format.h"

namespace {

namespace vp = velmora::patch;
namespace fs = std::filesystem;

std::vector<std::uint8_t> B(const std::string& s) {
  return {s.begin(), s.end()};
}

vp::Entry FileEntry(vp::Op op, const std::string& path, const std::string& old_content,
                    const std::string& new_content) {
  vp::Entry e;
  e.op = op;
  e.path = path;
  if (vp::OpHasOld(op)) {
    e.old_size = old_content.size();
    e.old_hash = velmora::crypto::Sha256Of(B(old_content));
  }
  if (vp::OpHasNew(op)) {
    e.new_size = new_content.size();
    e.new_hash = velmora::crypto::Sha256Of(B(new_content));
    e.mtime = 1700000000;
    std::string err;
    velmora::codec::MakeDelta(op == vp::Op::kPatch ? B(old_content) : std::vector<std::uint8_t>{},
                              B(new_content), &e.data, &err);
  }
  return e;
}

vp::Patch Sample() {
  vp::Patch p;
  vp::Entry dir;
  dir.op = vp::Op::kMkdir;
  dir.path = "bin";
  p.entries.push_back(dir);
  p.entries.push_back(FileEntry(vp::Op::kAdd, "bin/new.dll", "", "fresh content\n"));
  p.entries.push_back(FileEntry(vp::Op::kPatch, "app.exe", std::string(3000, 'a') + "version 1",
                                std::string(3000, 'a') + "version 2"));
  p.entries.push_back(FileEntry(vp::Op::kReplace, "data/table.bin", "old", "new whole"));
  p.entries.push_back(FileEntry(vp::Op::kDelete, "gone.txt", "bye", ""));
  vp::Entry rm;
  rm.op = vp::Op::kRmdir;
  rm.path = "plugins";
  p.entries.push_back(rm);
  return p;
}

void Write(const fs::path& p, std::uint8_t mode, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.put(char(mode));
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The body of unprotected patch data: between the 24-byte header and the 32-byte digest.
std::vector<std::uint8_t> BodyOf(const std::vector<std::uint8_t>& data) {
  return {data.begin() + 24, data.end() - 32};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds PATCH_DIR JOURNAL_DIR\n");
    return 2;
  }
  const fs::path pdir = argv[1], jdir = argv[2];
  fs::create_directories(pdir);
  fs::create_directories(jdir);

  std::vector<std::uint8_t> plain, sealed, empty;
  vp::Error err;
  vp::WriteOptions wo;
  if (!vp::WritePatch(Sample(), {}, &plain, &err) || !vp::WritePatch({}, {}, &empty, &err))
    return 1;
  wo.password = "fuzz password";
  wo.kdf_iterations = 1;
  if (!vp::WritePatch(Sample(), wo, &sealed, &err)) return 1;

  Write(pdir / "seed-plain", 0, plain);
  Write(pdir / "seed-empty", 0, empty);
  Write(pdir / "seed-sealed", 0, sealed);
  Write(pdir / "seed-plain-nodigest", 1, {plain.begin(), plain.end() - 32});
  Write(pdir / "seed-sealed-nodigest", 1, {sealed.begin(), sealed.end() - 32});
  std::vector<std::uint8_t> counted = {6, 0, 0, 0};
  const auto body = BodyOf(plain);
  counted.insert(counted.end(), body.begin(), body.end());
  Write(pdir / "seed-body-to-seal", 2, counted);
  // Lying counts and lengths, with the digest made to match by the target.
  auto lie = [&](const char* name, std::size_t at, std::vector<std::uint8_t> value) {
    std::vector<std::uint8_t> d(plain.begin(), plain.end() - 32);
    std::copy(value.begin(), value.end(), d.begin() + std::ptrdiff_t(at));
    Write(pdir / name, 1, d);
  };
  lie("claim-count-2p32", 8, {0xFF, 0xFF, 0xFF, 0xFF});
  lie("claim-body-1tib", 16, {0, 0, 0, 0, 0, 1, 0, 0});
  lie("claim-path-65535", 24 + 2, {0xFF, 0xFF});
  // The first entry (a directory) carries no data; its data length sits after the path "bin".
  lie("claim-data-1tib", 24 + 4 + 3 + 88, {0, 0, 0, 0, 0, 1, 0, 0});

  const std::string head = "velmora-journal 1\ndigest " + std::string(64, 'a') + "\n";
  WriteText(jdir / "seed-stage", head + "phase stage\noptions 0 0\nd bin\na bin/new.dll\nend\n");
  WriteText(jdir / "seed-commit",
            head + "phase commit\noptions 1 0\nr app.exe\nx gone.txt\nl locked.dll\nend\n");
  WriteText(jdir / "seed-done-undo", head + "phase done\noptions 0 1\nr app.exe\nm plugins\nend\n");
  WriteText(jdir / "seed-restore", head + "phase commit\noptions 0 0 1\nr app.exe\nend\n");
  WriteText(jdir / "seed-empty", head + "phase stage\noptions 0 0\nend\n");
  WriteText(jdir / "planted-digest-path", "velmora-journal 1\ndigest ../../outside/xx" +
                                              std::string(48, '0') +
                                              "\nphase done\noptions 0 1\nr app.exe\nend\n");
  WriteText(jdir / "planted-climb", head + "phase commit\noptions 0 0\nr ../../etc/passwd\nend\n");
  WriteText(jdir / "planted-device", head + "phase commit\noptions 0 0\nr nul .txt\nend\n");
  return 0;
}
