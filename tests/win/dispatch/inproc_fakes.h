// The few pieces of the updater that the status box, the dispatcher and the error file lean on,
// replaced by settable ones so those three can run inside a test program on their own.
#pragma once

#include <map>
#include <string>

#include "core/config_slots.h"

namespace inproc {

// Slot texts the fake configuration answers with (ANSI); the rest are empty.
extern std::map<velmora::ConfigSlot, std::string> slots;
// How often each prompt dialog or the find request was opened.
extern int password_dialogs, disk_dialogs, confirmation_dialogs, find_requests;
extern std::string last_disk_prompt;

}  // namespace inproc
