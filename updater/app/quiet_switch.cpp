// The quiet scan over the command-line tail.
#include "app/quiet_switch.h"

bool HasQuietSwitch(const char* tail) {
  if (!tail) return false;
  for (const char* p = tail; *p; ++p) {
    // The scan goes on from the character after each minus sign, so "--q" counts too.
    if (*p == '-' && p[1] == 'q') return true;
  }
  return false;
}
