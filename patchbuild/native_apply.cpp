#include "patchbuild/native_apply.h"

#include <cstdio>
#include <filesystem>

#include "patchengine/core/engine.h"
#include "patchengine/core/posix_fs.h"

namespace patchbuild {
namespace {

namespace ve = velmora::engine;
namespace vf = velmora::fs;
using velmora::patch::Result;

// Answers the engine as a person at a terminal who said yes to everything beforehand.
class ToolMessenger : public ve::Messenger {
 public:
  ToolMessenger(const NativeApplyOptions& o, std::vector<std::string>* record)
      : o_(o), record_(record) {}
  bool muted = false;  // verify: the texts after the first refused write are not the patch's

  bool Send(const ve::Message& m, std::string* answer) override {
    answer->clear();
    switch (m.id) {
      case ve::kMsgInfo:
        Say(stdout, "", m.text, !o_.quiet);
        break;
      case ve::kMsgDetail:
        Say(stdout, "", m.text, o_.verbose);
        break;
      case ve::kMsgFileBegin:
        Say(stdout, "processing ", m.text, o_.verbose);
        break;
      case ve::kMsgWarning:
        Say(stderr, "warning: ", m.text, true);
        break;
      case ve::kMsgError:
        Say(stderr, "error: ", m.text, true);
        break;
      case ve::kMsgFileCount:
        *answer = std::string("COMBINE");
        break;
      case ve::kMsgPassword:
        *answer = o_.password;
        break;
      case ve::kMsgBadPassword:
        if (!told_bad_password_) Say(stderr, "error: ", "the password is not this patch's", true);
        told_bad_password_ = true;
        break;
      case ve::kMsgConfirmLocation:
        *answer = std::string("Y");
        break;
      default:
        break;
    }
    return true;
  }

 private:
  void Say(std::FILE* to, const char* prefix, const std::string& text, bool show) {
    if (muted) return;
    if (record_) {
      record_->push_back(prefix + text);
      return;
    }
    if (show) std::fprintf(to, "%s%s\n", prefix, text.c_str());
  }
  const NativeApplyOptions& o_;
  std::vector<std::string>* record_;
  bool told_bad_password_ = false;
};

// The real file system for every read; every change is refused (and noted), so the engine runs
// exactly up to its first write.
class NoChangeFileSystem : public vf::PosixFileSystem {
 public:
  explicit NoChangeFileSystem(ToolMessenger* m) : messenger_(m) {}
  bool change_refused = false;

  bool WriteFile(const std::string& p, std::span<const std::uint8_t>, vf::Error* e) override {
    return Refuse(p, e);
  }
  bool Rename(const std::string& f, const std::string&, bool, vf::Error* e) override {
    return Refuse(f, e);
  }
  bool RemoveFile(const std::string& p, vf::Error* e) override { return Refuse(p, e); }
  bool MakeDir(const std::string& p, vf::Error* e) override { return Refuse(p, e); }
  bool RemoveDir(const std::string& p, vf::Error* e) override { return Refuse(p, e); }
  bool SetModTime(const std::string& p, std::int64_t, vf::Error* e) override {
    return Refuse(p, e);
  }
  bool ClearReadOnly(const std::string& p, vf::Error* e) override { return Refuse(p, e); }
  bool ReplaceAtRestart(const std::string&, const std::string& t, vf::Error* e) override {
    return Refuse(t, e);
  }

 private:
  bool Refuse(const std::string& path, vf::Error* e) {
    change_refused = true;
    messenger_->muted = true;
    e->status = vf::Status::kAccessDenied;
    e->message = path + ": not changed (verify)";
    return false;
  }
  ToolMessenger* messenger_;
};

}  // namespace

bool EngineCommandLineFor(const std::string& patch_exe, const std::string& target_dir,
                          std::string* line, std::string* err) {
  std::error_code ec;
  const std::string exe = std::filesystem::absolute(patch_exe, ec).string();
  const std::string dir = std::filesystem::absolute(target_dir, ec).string();
  for (const auto* p : {&exe, &dir}) {
    if (p->find('"') != std::string::npos) {
      // The engine's command line has no way to quote a double quote.
      *err = *p + ": a path with a double quote cannot be handed to the engine";
      return false;
    }
  }
  *line = "/z /noa \"" + exe + "\" \"" + dir + "\"";
  return true;
}

Result NativeApply(const NativeApplyOptions& o) {
  std::string line, err;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, &line, &err)) {
    std::fprintf(stderr, "patchbuild: %s\n", err.c_str());
    return Result::kBadCommandLine;
  }
  ToolMessenger messenger(o, nullptr);
  vf::PosixFileSystem fs;
  return ve::RunEngine(line, messenger, fs, vf::PosixSearchPlaces());
}

bool VerifyApply(const NativeApplyOptions& o, VerifyReport* report, std::string* err) {
  std::string line;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, &line, err)) return false;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(o.target_dir) / std::string(ve::kJournalName),
                              ec)) {
    // The engine would first finish or undo the interrupted update, which is a change.
    *err = o.target_dir + ": an interrupted update is pending there; apply a patch to finish it";
    return false;
  }
  VerifyReport r;
  ToolMessenger messenger(o, &r.messages);
  NoChangeFileSystem fs(&messenger);
  const Result result = ve::RunEngine(line, messenger, fs, vf::PosixSearchPlaces());
  if (fs.change_refused) {
    r.applies = true;
  } else if (result == Result::kOk) {
    r.applies = true;
    r.already_new = true;
  } else {
    r.result = result;
  }
  *report = std::move(r);
  return true;
}

}  // namespace patchbuild
