#!/bin/sh
# Linker launcher for the shipped Windows binaries: links with the win32 thread-model flavour of
# the mingw-w64 compiler instead of the POSIX one the tree is configured with (which GoogleTest
# needs). That flavour's static C++ runtime does its locking through the Windows API, so the
# POSIX thread emulation library stays out of the binary. The link fails if any object still
# refers to a POSIX thread function, so nothing can silently depend on it.
compiler=$1
shift
case $compiler in
*-posix) compiler=${compiler%-posix}-win32 ;;
esac
exec "$compiler" "$@"
