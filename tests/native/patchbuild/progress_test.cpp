// The progress bar appears on a terminal and nowhere else: not in logs, not with --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/native/patchbuild/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs patchbuild with standard error on a new terminal (or on a pipe when `tty` is false) and
// standard output on /dev/null; returns what arrived on standard error.
ToolRun RunPatchbuild(const std::vector<std::string>& args, bool tty) {
  std::vector<std::string> argv_s = {PATCHBUILD_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fd = -1, pipe_fds[2] = {-1, -1};
  pid_t pid;
  if (tty) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
  } else {
    if (pipe(pipe_fds) != 0) return {};
    pid = fork();
    fd = pipe_fds[0];
  }
  if (pid == 0) {
    if (!tty) dup2(pipe_fds[1], 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (!tty) close(pipe_fds[1]);
  ToolRun r;
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EIO on a terminal once the child is gone
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  waitpid(pid, &r.status, 0);
  return r;
}

TEST(Progress, DrawnOnATerminalOnly) {
  const auto dir = pbtest::ScratchDir("progress");
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(i);
    name += ".bin";
    std::string content(20000 + i * 100, static_cast<char>('a' + i % 26));
    pbtest::WriteAll(dir / "old" / name, content);
    content[i * 10] = '!';
    pbtest::WriteAll(dir / "new" / name, content);
  }
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  const std::vector<std::string> base = {"make",        "--old",    dir / "old",    "--new",
                                         dir / "new",   "--config", dir / "c.ini",  "--template",
                                         dir / "t.exe", "-o",       dir / "out.exe"};

  ToolRun on_tty = RunPatchbuild(base, true);
  ASSERT_TRUE(WIFEXITED(on_tty.status) && WEXITSTATUS(on_tty.status) == 0) << on_tty.output;
  EXPECT_NE(on_tty.output.find("\r["), std::string::npos) << on_tty.output;
  EXPECT_NE(on_tty.output.find("40/40 files"), std::string::npos) << on_tty.output;

  auto quiet = base;
  quiet.push_back("--quiet");
  ToolRun quiet_tty = RunPatchbuild(quiet, true);
  ASSERT_TRUE(WIFEXITED(quiet_tty.status) && WEXITSTATUS(quiet_tty.status) == 0);
  EXPECT_EQ(quiet_tty.output, "");

  ToolRun piped = RunPatchbuild(base, false);
  ASSERT_TRUE(WIFEXITED(piped.status) && WEXITSTATUS(piped.status) == 0) << piped.output;
  EXPECT_EQ(piped.output, "");
}

}  // namespace

namespace {

// Runs the tool with both streams captured separately.
struct Streams {
  int code = -1;
  std::string out, err;
};

Streams RunCaptured(const std::vector<std::string>& args) {
  const auto dir = pbtest::ScratchDir("cli");
  std::string cmd = PATCHBUILD_EXE;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  Streams s;
  const int status = std::system(cmd.c_str());
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.out = pbtest::ReadAll(dir / "out");
  s.err = pbtest::ReadAll(dir / "err");
  return s;
}

TEST(CommandLine, HelpOnStandardOutputErrorsOnStandardError) {
  for (const char* cmd : {"make", "fill", "show", "verify", "apply"}) {
    const Streams s = RunCaptured({cmd, "--help"});
    EXPECT_EQ(s.code, 0) << cmd;
    EXPECT_EQ(s.out.rfind(std::string("Usage: patchbuild ") + cmd, 0), 0u) << s.out;
    EXPECT_NE(s.out.find("Exit code"), std::string::npos) << cmd;
    EXPECT_EQ(s.err, "") << cmd;
  }
  const Streams help = RunCaptured({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* cmd : {"make", "fill", "show", "verify", "apply"})
    EXPECT_NE(help.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } errors[] = {
      {{}, "Usage: patchbuild COMMAND"},
      {{"frobnicate"}, "patchbuild: unknown command 'frobnicate'"},
      {{"make", "--old"}, "patchbuild make: option --old needs a value"},
      {{"show", "--bogus", "x.exe"}, "patchbuild show: unknown option --bogus"},
      {{"apply", "-x", "p", "d"}, "patchbuild apply: unknown option -x"},
  };
  for (const auto& c : errors) {
    const Streams s = RunCaptured(c.args);
    EXPECT_EQ(s.code, 2) << c.message;
    EXPECT_EQ(s.out, "") << c.message;
    EXPECT_EQ(s.err.rfind(c.message, 0), 0u) << "got: " << s.err;
  }
  const Streams missing = RunCaptured({"show", "/nonexistent/p.exe"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("patchbuild: /nonexistent/p.exe: cannot open", 0), 0u) << missing.err;
}

}  // namespace
