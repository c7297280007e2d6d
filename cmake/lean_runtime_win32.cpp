// Linked into every shipped Windows binary (the updater executables and the engine library), in
// place of four parts of the static runtime: three that would otherwise come along whole, and
// the clocks, which the win32 thread-model runtime these binaries link with does not keep steady.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace __gnu_cxx {

// The runtime's default terminate handler prints the demangled type of the exception to standard
// error before it aborts, and so brings the demangler (about 46 KB). A GUI program and a library
// have no standard error to print to; the end is the same abort.
void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx

// The start code applies "pseudo relocations": fix-ups of data that the program takes from a
// system DLL without declaring it imported. These binaries take none (the linker leaves the list
// empty), so the runtime's relocator and the section walk it brings (about 3 KB) stay out. Should
// the list ever fill, the binary stops at its start instead of running with unrelocated data.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__[];
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__[];
extern "C" void _pei386_runtime_relocator() {
  const char* list = __RUNTIME_PSEUDO_RELOC_LIST__;
  asm("" : "+r"(list));  // two symbols' addresses: the compiler may not assume they differ
  if (list != __RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}

namespace {

// What the standard containers and strings throw for a length, position or argument they cannot
// take. The runtime's own throwers make std::length_error, std::out_of_range and their kin, whose
// message is a reference-counted string: that brings a second, complete string implementation
// and the random-device code tied to it (about 85 KB). Ours keep the message (for std::exception
// handlers) and nothing else; the updater and the engine catch only std::bad_alloc, their own
// types and everything else at once, so no handler sees a difference.
class StandardLibraryError final : public std::exception {
 public:
  explicit StandardLibraryError(const char* what) : what_(what ? what : "standard library error") {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;  // the runtime passes literals
};

}  // namespace

// Every thrower that the runtime's functexcept.o defines, so that it is never linked in (half of
// them alone would clash with it). Those without a message throw their own types as before.
namespace std {

void __throw_bad_exception() {
  throw std::bad_exception();
}
void __throw_bad_alloc() {
  throw std::bad_alloc();
}
void __throw_bad_array_new_length() {
  throw std::bad_array_new_length();
}
void __throw_bad_cast() {
  throw std::bad_cast();
}
void __throw_bad_typeid() {
  throw std::bad_typeid();
}
void __throw_logic_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_domain_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_invalid_argument(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_length_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_out_of_range(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_out_of_range_fmt(const char* format, ...) {
  throw StandardLibraryError(format);  // the format is message enough
}
void __throw_runtime_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_range_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_overflow_error(const char* what) {
  throw StandardLibraryError(what);
}
void __throw_underflow_error(const char* what) {
  throw StandardLibraryError(what);
}

}  // namespace std

// That runtime's steady_clock is the wall clock (a clock set back during a long file rebuild
// would hold the engine's cancel polls back for as long); the POSIX flavour's, like this one,
// counts with the performance counter. Both clocks are defined here, so that the runtime's clock
// object is never linked in beside them.
namespace std::chrono {
inline namespace _V2 {

steady_clock::time_point steady_clock::now() noexcept {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);  // never fails from Windows XP on
    return f.QuadPart;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const std::int64_t seconds = count.QuadPart / frequency;
  const std::int64_t rest = count.QuadPart % frequency;
  return time_point(duration(seconds * 1000000000 + rest * 1000000000 / frequency));
}

system_clock::time_point system_clock::now() noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // 100-ns ticks since 1601 to the clock's ticks since 1970.
  const std::int64_t ticks =
      static_cast<std::int64_t>(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) -
      116444736000000000;
  return time_point(std::chrono::duration_cast<duration>(
      std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks)));
}

}  // namespace _V2
}  // namespace std::chrono
