/*
 * Builds fake updater templates, manages scratch files and runs command functions inside the test
 * process while catching what they print. Capturing works on the file descriptors, which the whole
 * process shares, so other threads must not print meanwhile. StdoutOf redirects standard output
 * itself and leaves standard error to RunCommand.
 */
#include "tests/native/patchbuild/test_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/marker.h"
#include "updater/config/template_block.h"

namespace pbtest {

std::vector<std::string> DefaultSlotTexts() {
  return {kTemplateTexts.begin(), kTemplateTexts.end()};
}

std::vector<std::uint8_t> MakeTemplate(std::size_t block_offset) {
  // The filler must be at least 2 bytes long to hold the two letters written next.
  std::vector<std::uint8_t> t(block_offset, 0x90);
  t[0] = 'M';
  t[1] = 'Z';
  const auto m = velmora::MarkerBytes();
  std::vector<std::uint8_t> block(m.begin(), m.end());
  block.push_back(0);
  for (const auto& s : DefaultSlotTexts()) {
    block.insert(block.end(), s.begin(), s.end());
    block.push_back(0);
  }
  // Pads the marker and the zero-terminated texts to the fixed area size; a longer block would be
  // cut.
  block.resize(velmora::kBlockAreaSize, 0);
  t.insert(t.end(), block.begin(), block.end());
  for (int i = 0; i < 300; ++i) t.push_back(static_cast<std::uint8_t>(i * 7));
  return t;
}

std::filesystem::path ScratchDir(const std::string& name) {
  // The process id keeps test programs running at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("patchbuild-test-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

int RunCommand(int (*cmd)(int, char**), std::vector<std::string> args, std::string* stderr_text) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Text buffered earlier must leave before the descriptor changes, or it would land in the
  // capture; the flush after the command keeps its output from escaping the same way.
  std::fflush(stderr);
  std::FILE* capture = stderr_text ? std::tmpfile() : nullptr;
  const int saved = capture ? dup(2) : -1;
  if (capture) dup2(fileno(capture), 2);
  const int rc = cmd(static_cast<int>(args.size()), argv.data());
  if (capture) {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    stderr_text->clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0) stderr_text->append(buf, n);
    std::fclose(capture);
  }
  return rc;
}

std::string StdoutOf(int (*cmd)(int, char**), const std::vector<std::string>& args, int* rc,
                     const std::filesystem::path& file) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* f = std::fopen(file.c_str(), "w");
  dup2(fileno(f), 1);
  std::string err;
  *rc = RunCommand(cmd, args, &err);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  return ReadAll(file) + err;
}

}  // namespace pbtest
