// Console form of the engine's messages, for the native apply.
#include "patchengine/core/console_messenger.h"

namespace velmora::engine {

namespace {
// Whole-string assignment: the character-wise forms trip a false overlap warning of GCC 12.
void Answer(std::string* answer, const char* text) {
  *answer = std::string(text);
}
}  // namespace

bool ConsoleMessenger::Send(const Message& m, std::string* answer) {
  answer->clear();
  switch (m.id) {
    case kMsgInfo:
      std::fprintf(out_, "%s\n", m.text.c_str());
      break;
    case kMsgWarning:
      std::fprintf(out_, "warning: %s\n", m.text.c_str());
      break;
    case kMsgError:
      std::fprintf(out_, "error: %s\n", m.text.c_str());
      break;
    case kMsgDetail:
      if (verbose_) std::fprintf(out_, "%s\n", m.text.c_str());
      break;
    case kMsgFileBegin:
      if (verbose_) std::fprintf(out_, "processing %s\n", m.text.c_str());
      break;
    case kMsgFileCount:
      Answer(answer, "COMBINE");
      break;
    case kMsgPassword:
      *answer = password_;
      break;
    case kMsgConfirmLocation:
      Answer(answer, "Y");
      break;
    case kMsgRestartNeeded:
      restart_needed_ = true;
      break;
    default:
      break;
  }
  std::fflush(out_);
  return true;
}

}  // namespace velmora::engine
