// The progress bar appears on a terminal and nowhere else (not in logs, not with --quiet), shows
// the rate and the time left and moves inside large files; the command line speaks with one voice.
#include "patchbuild/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>
#include <thread>

#include "patchbuild/encode_progress.h"
#include "patchbuild/make_patch.h"
#include "tests/native/patchbuild/test_support.h"

namespace {

namespace fs = std::filesystem;

// Holds the raw wait status, so callers must decode it with WIFEXITED and WEXITSTATUS. The initial
// -1 does not decode as a normal exit, so a run that never started fails the status check.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs patchbuild with standard error on a new terminal (or on a pipe when `tty` is false) and
// standard output on /dev/null; returns what arrived on standard error.
ToolRun RunPatchbuild(const std::vector<std::string>& args, bool tty) {
  // The strings own the text and argv only points into them, so the list must be complete before
  // the pointers are taken: a later insertion could move the strings.
  std::vector<std::string> argv_s = {PATCHBUILD_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fd = -1, pipe_fds[2] = {-1, -1};
  pid_t pid;
  if (tty) {
    // The child gets the new terminal as its standard input, output and error, while the parent
    // holds the other end in fd. Standard output is sent to /dev/null further down, which leaves
    // standard error as the only stream seen here.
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
    // Reached only when execv fails. _exit leaves without flushing the stdio buffers copied from
    // the test process, and 127 fails the callers' check for 0.
    _exit(127);
  }
  // The parent has to give up its own write end, or read would never report the end of the pipe
  // after the child has gone.
  if (!tty) close(pipe_fds[1]);
  ToolRun r;
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The limit is 30 seconds of silence, not of total run time: each arriving piece of output
    // starts the wait anew.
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
  // Sizes run from 20000 to 23900 bytes. The content is one repeated lower-case letter, so the '!'
  // at offset i * 10 makes every pair differ by exactly one byte, and all 40 files have to be
  // counted.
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
  // A carriage return directly before the bracket shows that the bar is drawn from the start of
  // the line.
  EXPECT_NE(on_tty.output.find("\r["), std::string::npos) << on_tty.output;
  EXPECT_NE(on_tty.output.find("40/40 files"), std::string::npos) << on_tty.output;

  // The quiet run still gets a terminal, so its silence comes from the option; the piped run below
  // leaves the option out, so its silence comes from the missing terminal. All three write the
  // same out.exe, so make also has to accept an output that already exists.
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
  // Stays negative when the shell did not exit normally, which no expected exit code matches.
  int code = -1;
  std::string out, err;
};

Streams RunCaptured(const std::vector<std::string>& args) {
  // The folder is emptied on every call, so both streams are read into strings before returning
  // and a later run cannot disturb an earlier result.
  const auto dir = pbtest::ScratchDir("cli");
  std::string cmd = PATCHBUILD_EXE;
  // The quotes keep an argument such as "/i App" in one piece through the shell. An argument must
  // not contain a single quote itself, and the tool's path and the scratch path go in unquoted, so
  // they must not need quoting.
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
  for (const char* cmd : {"make", "fill", "show", "verify", "apply", "undo"}) {
    const Streams s = RunCaptured({cmd, "--help"});
    EXPECT_EQ(s.code, 0) << cmd;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used for the messages below.
    EXPECT_EQ(s.out.rfind(std::string("Usage: patchbuild ") + cmd, 0), 0u) << s.out;
    EXPECT_NE(s.out.find("Exit code"), std::string::npos) << cmd;
    EXPECT_EQ(s.err, "") << cmd;
  }
  const Streams help = RunCaptured({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* cmd : {"make", "fill", "show", "verify", "apply", "undo"})
    EXPECT_NE(help.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;

  // Every error is one line with one prefix, and says where to look.
  struct Case {
    std::vector<std::string> args;
    // Only the beginning of the expected line, which is why some texts stop in the middle of the
    // hint; the loop checks for the rest of the hint separately.
    std::string message;
  } errors[] = {
      {{}, "patchbuild: name a command; see 'patchbuild --help'"},
      {{"frobnicate"}, "patchbuild: unknown command 'frobnicate'; see 'patchbuild --help'"},
      {{"make", "--old"}, "patchbuild: make: option --old needs a value; see 'patchbuild make"},
      {{"make", "--old", "a", "--new", "b"}, "patchbuild: make: --output OUT.exe is missing"},
      {{"make", "--old", "a", "--new", "b", "-o", "c", "--jobs", "many"},
       "patchbuild: make: --jobs wants a number of jobs from 1 to 4096, not 'many'"},
      {{"make", "--old", "a", "--old", "b"}, "patchbuild: make: --old is given more than once"},
      {{"show", "--bogus", "x.exe"}, "patchbuild: show: unknown option --bogus"},
      {{"show"}, "patchbuild: show: name the UPDATE"},
      {{"show", "a.exe", "b.exe"}, "patchbuild: show: unexpected argument 'b.exe'"},
      {{"verify", "p.exe"}, "patchbuild: verify: --old DIR is missing"},
      {{"apply", "-x", "p", "d"}, "patchbuild: apply: unknown option -x"},
      {{"apply", "p", "d", "--switches", "/i App"},
       "patchbuild: apply: --switches: 'App' is not a switch"},
      {{"undo", "p"}, "patchbuild: undo: name the DIR"},
  };
  // A wrong command line exits with 2 and prints nothing on standard output. A well-formed command
  // whose file cannot be opened exits with 1, as the last check shows.
  for (const auto& c : errors) {
    const Streams s = RunCaptured(c.args);
    EXPECT_EQ(s.code, 2) << c.message;
    EXPECT_EQ(s.out, "") << c.message;
    EXPECT_EQ(s.err.rfind(c.message, 0), 0u) << "got: " << s.err;
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
    EXPECT_NE(s.err.find("--help'"), std::string::npos) << s.err;
  }
  const Streams missing = RunCaptured({"show", "/nonexistent/p.exe"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("patchbuild: /nonexistent/p.exe: cannot open", 0), 0u) << missing.err;
}

// The help comes from what each command accepts: an option is listed where it is taken, and
// shown as required only where it is.
TEST(CommandLine, HelpSaysWhatTheCommandsAccept) {
  struct Case {
    std::string command;
    std::vector<std::string> listed;
    std::vector<std::string> not_required;  // options that must not stand in the usage line
  } cases[] = {
      {"show", {"--ansi-codepage", "--oem-codepage", "--json", "--list"}, {}},
      {"fill", {"--template", "--config", "--payload"}, {"--template", "--config"}},
      {"make", {"--config", "--ansi-codepage", "--jobs"}, {"--config", "--template"}},
      {"verify", {"--switches", "--json", "--password-file"}, {"--switches"}},
      {"apply", {"--switches", "--password-file", "--quiet"}, {"--switches"}},
  };
  for (const auto& c : cases) {
    const Streams s = RunCaptured({c.command, "--help"});
    ASSERT_EQ(s.code, 0) << c.command;
    // Only the first line counts as the usage line; an option missing there may still be listed
    // further down, as --config is for make.
    const std::string usage = s.out.substr(0, s.out.find('\n'));
    for (const auto& o : c.listed) {
      // An option counts as listed after two spaces or directly after a comma, as behind a short
      // form. This matches the beginning of a name, so a longer option starting with the same text
      // would do as well.
      const bool listed =
          s.out.find("  " + o) != std::string::npos || s.out.find("," + o) != std::string::npos;
      EXPECT_TRUE(listed) << c.command << " --help does not list " << o;
    }
    for (const auto& o : c.not_required)
      EXPECT_EQ(usage.find(o), std::string::npos) << c.command << ": " << usage;
  }
}

TEST(CommandLine, VersionIsOneLineOnStandardOutput) {
  const Streams s = RunCaptured({"--version"});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.err, "");
  ASSERT_EQ(s.out.rfind("patchbuild ", 0), 0u) << s.out;
  // 11 is the length of "patchbuild " with its space. The assertion before it guarantees that many
  // characters, without which substr could throw.
  const std::string version = s.out.substr(11);
  // isdigit is undefined for negative values, hence the cast. Two dots, checked below, mean three
  // parts, as in 1.2.3.
  EXPECT_TRUE(!version.empty() && std::isdigit(static_cast<unsigned char>(version[0]))) << s.out;
  EXPECT_EQ(std::count(s.out.begin(), s.out.end(), '\n'), 1) << s.out;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << s.out;
}

}  // namespace

namespace patchbuild {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

TEST(ProgressLine, ShowsTheRateAndTheTimeLeft) {
  // In the first case 10 of 40 MiB fill 7.5 of 30 places, cut to 7; 10 MiB in 5 s make 2.0 MiB/s,
  // and the other 30 MiB need 15 s. The last case shows that the time comes from the unrounded
  // rate: 30 MiB at a third of a MiB/s take 90 s, while the printed 0.3 would give 100 s.
  struct Case {
    ProgressState state;
    std::string line;
  } cases[] = {
      {{3, 8, 10 * kMiB, 40 * kMiB, 5.0},
       "[#######.......................] 3/8 files, 10.0/40.0 MiB, 2.0 MiB/s, 15 s left"},
      // Too early to tell a rate.
      {{0, 8, 0, 40 * kMiB, 0.2}, "[..............................] 0/8 files, 0.0/40.0 MiB"},
      {{8, 8, 40 * kMiB, 40 * kMiB, 8.0},
       "[##############################] 8/8 files, 40.0/40.0 MiB, 5.0 MiB/s"},
      {{0, 1, 1 * kMiB, 1000 * kMiB, 10.0},
       "[..............................] 0/1 files, 1.0/1000.0 MiB, 0.1 MiB/s, 2 h 46 min left"},
      {{1, 2, 30 * kMiB, 40 * kMiB, 30.0},
       "[######################........] 1/2 files, 30.0/40.0 MiB, 1.0 MiB/s, 10 s left"},
      {{1, 2, 10 * kMiB, 40 * kMiB, 30.0},
       "[#######.......................] 1/2 files, 10.0/40.0 MiB, 0.3 MiB/s, 1 min 30 s left"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.state), c.line);
}

TEST(ProgressFile, CountsInsideAFileAndNeverPastIt) {
  Progress p(false, 2, 1000);
  std::vector<std::uint64_t> seen;
  p.observer = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 1000u);
    seen.push_back(done);
  };
  Progress::File a(&p, 600);
  // Half of 600 bytes is 300. Update takes the fraction of this file that is done, not a step
  // since the last call.
  a.Update(0.5);
  EXPECT_EQ(p.bytes_done(), 300u);
  a.Update(0.25);  // an encoder that starts over does not take bytes back
  EXPECT_EQ(p.bytes_done(), 300u);
  a.Update(2.0);  // the whole file is Finish's to count
  EXPECT_EQ(p.bytes_done(), 599u);
  EXPECT_EQ(p.files_done(), 0u);
  a.Finish();
  EXPECT_EQ(p.bytes_done(), 600u);
  EXPECT_EQ(p.files_done(), 1u);
  Progress::File b(&p, 400);
  // Finishing without any Update adds all 400 bytes at once, and the second call must add neither
  // bytes nor a file.
  b.Finish();
  b.Finish();
  EXPECT_EQ(p.bytes_done(), 1000u);
  EXPECT_EQ(p.files_done(), 2u);
  // Four entries for six calls: the observer hears only of a count that has grown, so the step
  // back to 0.25 and the repeated Finish leave no trace.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{300, 599, 600, 1000}));
}

TEST(ProgressFile, UpdatesFromManyThreadsAddUpOnce) {
  Progress p(false, 1, 1000000);
  Progress::File f(&p, 1000000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&f, t] {
      // Odd threads run one step ahead and end at 1001/1001, which is held at 999999, one byte
      // short of the file. Even threads end at 1000/1001, so late smaller values compete with
      // larger ones and must neither lower the count nor add to it.
      for (int i = 0; i <= 1000; ++i) f.Update((i + t % 2) / 1001.0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.bytes_done(), 999999u);
  f.Finish();
  EXPECT_EQ(p.bytes_done(), 1000000u);
}

// With an encoder that reports how far it is, a large file moves the count while it is diffed.
TEST(MakeProgress, ALargeFileIsCountedAsItIsDiffed) {
  if (!kEncoderReportsProgress) GTEST_SKIP() << "this delta encoder does not report progress";
  const auto dir = pbtest::ScratchDir("make_progress");
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::string big(6 * kMiB, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  pbtest::WriteAll(dir / "old" / "big.bin", big);
  // The old file is already written, so this changes only the new one: one byte in every 4096, at
  // 1536 places spread over the whole length.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = 'x';
  pbtest::WriteAll(dir / "new" / "big.bin", big);
  MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  std::mutex mu;
  std::vector<std::uint64_t> counts;
  std::uint64_t total = 0;
  o.progress_observer = [&](std::uint64_t done, std::uint64_t all) {
    // The lock lets the observer be called from several threads; counts and total are read without
    // it only after BuildPatch has returned.
    std::lock_guard lock(mu);
    counts.push_back(done);
    total = all;
  };
  velmora::patch::Patch patch;
  MakeStats stats;
  std::string err;
  ASSERT_TRUE(BuildPatch(o, &patch, &stats, &err)) << err;
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), total);
  // The tree holds a single file, so a count strictly between 0 and the total can only come from
  // inside it.
  const auto inside = std::count_if(counts.begin(), counts.end(),
                                    [&](std::uint64_t c) { return c > 0 && c < total; });
  EXPECT_GT(inside, 0) << "the file's bytes were counted only when it was done";
}

}  // namespace
}  // namespace patchbuild
