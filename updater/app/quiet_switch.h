// The one switch the updater reads from its own command line.
#pragma once

// True when the command-line tail holds a minus sign directly followed by a lower-case q, anywhere
// (inside a word, with more letters behind it, after a second minus sign). Null counts as empty.
bool HasQuietSwitch(const char* tail);
