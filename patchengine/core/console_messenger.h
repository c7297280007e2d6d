// A Messenger for command-line use (the build tool's native apply): texts go to a stream, the
// password comes from the caller, locations found by a search are taken without asking, and every
// other question gets the default answer.
#pragma once

#include <cstdio>
#include <string>

#include "patchengine/core/engine.h"

namespace velmora::engine {

class ConsoleMessenger : public Messenger {
 public:
  // `out` receives the texts of ids 1, 2, 3, 4 and 7 (warnings and errors marked as such);
  // `verbose` adds the detail texts (id 3) and file names (id 7).
  ConsoleMessenger(std::FILE* out, std::string password, bool verbose)
      : out_(out), password_(std::move(password)), verbose_(verbose) {}
  bool Send(const Message& message, std::string* answer) override;
  bool restart_needed() const { return restart_needed_; }

 private:
  std::FILE* out_;
  std::string password_;
  bool verbose_;
  bool restart_needed_ = false;
};

}  // namespace velmora::engine
