// Counts what the test program allocates (live bytes, their peak, the largest single request) and
// can make one allocation fail on cue, so that tests can see how much memory a run takes and what
// it does when memory runs out at any point. Linked only into the program of the memory tests:
// it replaces the global operator new.
#pragma once

#include <cstdint>

namespace alloctest {

// Starts a measurement: the peak from the bytes live now, the largest request from zero.
void Reset();
std::int64_t Live();
std::int64_t Peak();
std::int64_t Largest();  // the largest size asked for, whether or not it could be given

// The n-th allocation from now fails (1-based, once); 0 disarms.
void FailAt(std::int64_t n);
bool Fired();  // the armed failure has happened

}  // namespace alloctest
