#include "patchbuild/make_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "patchbuild/delta_check.h"
#include "patchbuild/encode_progress.h"
#include "patchbuild/name_fold.h"
#include "patchbuild/oem_text.h"
#include "patchbuild/progress.h"
#include "patchbuild/tree.h"
#include "patchengine/codec/delta_encode.h"

namespace patchbuild {
namespace {

namespace vp = velmora::patch;

// Bytes that the running diffs may hold together. A job larger than the whole budget runs once
// nothing else does, so every job gets its turn.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t cap) : cap_(cap) {}
  void Acquire(std::uint64_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return used_ == 0 || used_ + n <= cap_; });
    used_ += n;
  }
  void Release(std::uint64_t n) {
    {
      std::lock_guard lock(mu_);
      used_ -= n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t cap_, used_ = 0;
};

// Reads a file of the tree; a file that the walk saw and that is gone now has vanished.
bool ReadTreeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno == ENOENT ? path + ": vanished during the build"
                           : path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::vector<std::uint8_t> data;
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = path + ": cannot read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    data.insert(data.end(), buf, buf + n);
  }
  close(fd);
  *bytes = std::move(data);
  return true;
}

std::uint64_t DefaultBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  const std::uint64_t physical =
      pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : (4ull << 30);
  // Half the machine, and never more than 8 GiB: the rest is for the system and the output.
  return std::clamp<std::uint64_t>(physical / 2, 256ull << 20, 8ull << 30);
}

using Job = PlannedChange;

// Encodes one delta, counting the bytes of the new content as the encoder reports them, and
// checks that it rebuilds the new content.
bool Encode(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes,
            std::vector<std::uint8_t>* delta, std::string* why, Progress::File* meter) {
  velmora::codec::EncodeOptions eo;
  const double size = static_cast<double>(new_bytes.size());
  SetEncodeProgress(&eo, [meter, size](std::uint64_t done) {
    if (size > 0) meter->Update(static_cast<double>(done) / size);
  });
  return velmora::codec::MakeDelta(old_bytes, new_bytes, delta, why, eo) &&
         DeltaRebuilds(old_bytes, *delta, new_bytes, why);
}

// The name with every run of digits made one '#', so that versioned names of one file match.
std::string VersionlessName(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] >= '0' && path[i] <= '9') {
      out += '#';
      while (i + 1 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '9') ++i;
    } else {
      out += path[i];
    }
  }
  return out;
}

// Pairs added files with removed files of the same versionless name in the same directory (the
// digit runs may differ) and a similar size; each removed file is a source at most once.
void PairRenamedFiles(std::vector<Job>* jobs) {
  std::map<std::string, std::vector<Job*>> removed;
  for (Job& j : *jobs)
    if (j.change.change == Change::kRemoved) removed[VersionlessName(j.change.path)].push_back(&j);
  if (removed.empty()) return;
  for (Job& j : *jobs) {
    if (j.change.change != Change::kAdded) continue;
    auto it = removed.find(VersionlessName(j.change.path));
    if (it == removed.end()) continue;
    Job* best = nullptr;
    const std::uint64_t n = j.change.new_size;
    for (Job* r : it->second) {
      const std::uint64_t o = r->change.old_size;
      if (o == 0 || n == 0 || o > 2 * n || n > 2 * o) continue;
      const auto gap = [n](const Job* x) {
        return x->change.old_size > n ? x->change.old_size - n : n - x->change.old_size;
      };
      if (!best || gap(r) < gap(best)) best = r;
    }
    if (!best) continue;
    j.source = best->change.path;
    j.source_entry_path = best->entry.path;
    j.source_size = best->change.old_size;
    it->second.erase(std::find(it->second.begin(), it->second.end(), best));
  }
}

// Fills `job->entry` from the files; runs on a worker thread.
bool RunJob(const MakeOptions& o, Job* job, Progress::File* meter, std::string* err) {
  const TreeChange& c = job->change;
  vp::Entry& e = job->entry;
  std::vector<std::uint8_t> old_bytes, new_bytes;
  const bool needs_old = c.change == Change::kRemoved || c.change == Change::kModified;
  const bool needs_new = c.change == Change::kAdded || c.change == Change::kModified;
  if (needs_old && !ReadTreeFile(o.old_root + "/" + c.path, &old_bytes, err)) return false;
  const std::string& new_path = c.new_path.empty() ? c.path : c.new_path;
  if (needs_new && !ReadTreeFile(o.new_root + "/" + new_path, &new_bytes, err)) return false;
  if (c.change == Change::kModified && old_bytes == new_bytes) {
    job->unchanged = true;
    // Kept in case the update needs a check file by which the engine recognises the installation.
    e.old_size = old_bytes.size();
    e.old_hash = velmora::crypto::Sha256Of(old_bytes);
    return true;
  }
  if (needs_old) {
    e.old_size = old_bytes.size();
    e.old_hash = velmora::crypto::Sha256Of(old_bytes);
  }
  if (c.change == Change::kRemoved) {
    e.op = vp::Op::kDelete;
    return true;
  }
  e.new_size = new_bytes.size();
  e.new_hash = velmora::crypto::Sha256Of(new_bytes);
  e.mtime = o.mtime_limit > 0 ? std::min(c.new_mtime, o.mtime_limit) : c.new_mtime;
  std::string why;
  if (c.change == Change::kAdded) {
    e.op = vp::Op::kAdd;
    if (!Encode({}, new_bytes, &e.data, &why, meter)) {
      *err = o.new_root + "/" + c.path + ": cannot encode: " + why;
      return false;
    }
    if (!job->source.empty()) {
      std::vector<std::uint8_t> source_bytes, delta;
      if (!ReadTreeFile(o.old_root + "/" + job->source, &source_bytes, err)) return false;
      if (!velmora::codec::MakeDelta(source_bytes, new_bytes, &delta, &why) ||
          !DeltaRebuilds(source_bytes, delta, new_bytes, &why)) {
        *err = o.new_root + "/" + c.path + ": cannot diff: " + why;
        return false;
      }
      if (delta.size() < e.data.size()) {
        e.op = vp::Op::kPatch;
        e.source = job->source_entry_path;
        e.old_size = source_bytes.size();
        e.old_hash = velmora::crypto::Sha256Of(source_bytes);
        e.data = std::move(delta);
      }
    }
    return true;
  }
  e.op = vp::Op::kPatch;
  if (!Encode(old_bytes, new_bytes, &e.data, &why, meter)) {
    *err = o.new_root + "/" + c.path + ": cannot diff: " + why;
    return false;
  }
  // A delta that gains little over the old content may lose to storing the new one whole.
  if (e.data.size() > new_bytes.size() / 2) {
    std::vector<std::uint8_t> whole;
    if (!Encode({}, new_bytes, &whole, &why, meter)) {
      *err = o.new_root + "/" + c.path + ": cannot encode: " + why;
      return false;
    }
    if (whole.size() < e.data.size()) {
      e.op = vp::Op::kReplace;
      e.data = std::move(whole);
    }
  }
  return true;
}

// The engine must recognise the installation before it changes anything: by a file that the
// update changes in place, or, when there is none (an update that only adds or removes files),
// by unchanged files of the old tree, recorded as check entries. The largest ones say the most.
void AddCheckEntries(std::vector<Job>* jobs) {
  constexpr std::size_t kChecks = 3;
  for (const Job& j : *jobs)
    if (!j.unchanged && (j.entry.op == vp::Op::kPatch || j.entry.op == vp::Op::kReplace)) return;
  std::vector<Job*> unchanged;
  for (Job& j : *jobs)
    if (j.unchanged && j.entry.old_size > 0) unchanged.push_back(&j);
  std::stable_sort(unchanged.begin(), unchanged.end(), [](const Job* a, const Job* b) {
    return a->entry.old_size > b->entry.old_size;
  });
  if (unchanged.size() > kChecks) unchanged.resize(kChecks);
  for (Job* j : unchanged) {
    j->unchanged = false;
    j->entry.op = vp::Op::kCheck;
  }
}

}  // namespace

std::uint64_t DiffMemoryEstimate(std::uint64_t old_size, std::uint64_t new_size) {
  // Both contents, the suffix array of the old one and the codec's work space and output.
  return old_size * 6 + new_size * 3 + (4u << 20);
}

bool PlanPatch(const MakeOptions& o, PatchPlan* plan, std::string* err) {
  if (!CaseFoldingAvailable()) {
    *err =
        "the C.UTF-8 locale is missing, so names cannot be compared as Windows does; install "
        "the libc-bin package";
    return false;
  }
  std::vector<TreeNode> old_tree, new_tree;
  if (!WalkTree(o.old_root, &old_tree, err) || !WalkTree(o.new_root, &new_tree, err)) return false;
  if (!CheckCaseClashes(new_tree, o.new_root, err)) return false;

  OemConverter ansi(o.ansi_codepage, "ANSI");
  if (!ansi.ok()) {
    *err = "ANSI code page " + std::to_string(o.ansi_codepage) +
           " is not known to this system; give another with --ansi-codepage";
    return false;
  }
  std::vector<Job> jobs;
  for (auto& c : DiffTrees(old_tree, new_tree)) {
    Job job;
    job.change = c;
    const std::string& root =
        c.change == Change::kRemoved || c.change == Change::kRmdir ? o.old_root : o.new_root;
    const std::string& shown = c.new_path.empty() || root == o.old_root ? c.path : c.new_path;
    std::string why;
    if (!ansi.Convert(c.path, &job.entry.path, &why)) {
      *err = root + "/" + shown + ": file name: " + why +
             "; rename it, or give the users' code page with --ansi-codepage";
      return false;
    }
    // Device names are checked on the UTF-8 name too, for code pages without the superscripts.
    if (!vp::IsSafeRelativePath(job.entry.path) ||
        vp::PathNamesDevice(c.path, vp::NameText::kUtf8)) {
      *err = root + "/" + shown + ": the name cannot be used on Windows; rename it";
      return false;
    }
    if (c.change == Change::kMkdir) job.entry.op = vp::Op::kMkdir;
    if (c.change == Change::kRmdir) job.entry.op = vp::Op::kRmdir;
    jobs.push_back(std::move(job));
  }

  // One path, two entries: a file in one tree is a directory in the other. The engine takes each
  // path once per update, so such a change needs two updates.
  {
    std::map<std::u32string, const Job*> seen;
    for (const auto& j : jobs) {
      auto [it, fresh] = seen.emplace(FoldCase(j.change.path), &j);
      if (!fresh) {
        const bool was_dir =
            it->second->change.change == Change::kRmdir || j.change.change == Change::kRmdir;
        *err = o.new_root + "/" + j.change.path + ": is a " + (was_dir ? "file" : "directory") +
               " here but a " + (was_dir ? "directory" : "file") + " in " + o.old_root +
               "; one update cannot turn one into the other (ship two updates, or rename it)";
        return false;
      }
    }
  }
  plan->changes = std::move(jobs);
  return true;
}

bool BuildPatch(const MakeOptions& o, vp::Patch* patch, MakeStats* stats, std::string* err) {
  PatchPlan plan;
  return PlanPatch(o, &plan, err) && DiffPlan(o, std::move(plan), patch, stats, err);
}

bool DiffPlan(const MakeOptions& o, PatchPlan plan, vp::Patch* patch, MakeStats* stats,
              std::string* err) {
  if (o.after_walk) o.after_walk();
  std::vector<Job>& jobs = plan.changes;
  PairRenamedFiles(&jobs);

  std::uint64_t total_bytes = 0, total_files = 0;
  for (const auto& j : jobs) {
    if (j.change.change == Change::kMkdir || j.change.change == Change::kRmdir) continue;
    ++total_files;
    total_bytes += j.change.old_size + j.change.new_size;
  }
  Progress progress(o.progress, total_files, total_bytes);
  progress.observer = o.progress_observer;
  MemoryBudget budget(o.memory_budget ? o.memory_budget : DefaultBudget());
  // Largest first: the long diffs start early and the small ones fill the gaps around them. The
  // order of work does not touch the order of the output.
  std::vector<std::size_t> start_order(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) start_order[i] = i;
  std::stable_sort(start_order.begin(), start_order.end(), [&](std::size_t a, std::size_t b) {
    return jobs[a].change.old_size + jobs[a].change.new_size >
           jobs[b].change.old_size + jobs[b].change.new_size;
  });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex err_mu;
  std::string first_err;
  std::size_t first_err_index = SIZE_MAX;

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      o.jobs > 0 ? static_cast<unsigned>(o.jobs) : cores, std::max<std::size_t>(jobs.size(), 1)));
  std::mutex done_mu;
  std::condition_variable done_cv;
  unsigned running = workers;
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        auto leave = [&] {
          {
            std::lock_guard lock(done_mu);
            --running;
          }
          done_cv.notify_all();
        };
        for (;;) {
          const std::size_t n = next++;
          if (n >= jobs.size() || failed) return leave();
          const std::size_t i = start_order[n];
          Job& job = jobs[i];
          const auto kind = job.change.change;
          if (kind == Change::kMkdir || kind == Change::kRmdir) continue;
          const std::uint64_t cost = DiffMemoryEstimate(
              std::max(job.change.old_size, job.source_size), job.change.new_size);
          budget.Acquire(cost);
          std::string why;
          Progress::File meter(&progress, job.change.old_size + job.change.new_size);
          const bool ok = RunJob(o, &job, &meter, &why);
          budget.Release(cost);
          meter.Finish();
          if (!ok) {
            std::lock_guard lock(err_mu);
            // The error of the earliest file wins, so a failing build names the same file each
            // time.
            if (i < first_err_index) {
              first_err_index = i;
              first_err = why;
            }
            failed = true;
          }
        }
      });
    }
    std::unique_lock lock(done_mu);
    while (running > 0) {
      done_cv.wait_for(lock, std::chrono::milliseconds(100));
      progress.Tick();
    }
  }  // joins the workers
  if (failed) {
    *err = first_err;
    return false;
  }

  MakeStats s;
  AddCheckEntries(&jobs);
  std::map<velmora::crypto::Sha256Digest, int> removed_content;
  for (const auto& j : jobs)
    if (j.entry.op == vp::Op::kDelete) ++removed_content[j.entry.old_hash];
  vp::Patch result;
  for (auto& j : jobs) {
    if (j.unchanged) {
      ++s.unchanged;
      continue;
    }
    switch (j.entry.op) {
      case vp::Op::kAdd: {
        ++s.added;
        auto it = removed_content.find(j.entry.new_hash);
        if (it != removed_content.end() && it->second > 0) {
          ++s.renamed;
          --it->second;
        }
        break;
      }
      case vp::Op::kDelete:
        ++s.removed;
        break;
      case vp::Op::kPatch:
        ++s.patched;
        if (!j.entry.source.empty()) ++s.patched_from_renamed;
        break;
      case vp::Op::kReplace:
        ++s.replaced;
        break;
      case vp::Op::kMkdir:
        ++s.mkdirs;
        break;
      case vp::Op::kRmdir:
        ++s.rmdirs;
        break;
      case vp::Op::kCheck:
        ++s.checks;
        break;
    }
    s.new_bytes += j.entry.new_size;
    s.data_bytes += j.entry.data.size();
    result.entries.push_back(std::move(j.entry));
  }
  *patch = std::move(result);
  *stats = s;
  return true;
}

}  // namespace patchbuild
