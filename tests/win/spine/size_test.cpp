// The shipped binaries stay small: every update carries the updater and, inside it, the engine
// library. The limits are the goals the build is held to (cmake/lean-runtime.cmake says how it
// gets there); a change that brings a large part of the runtime back in fails here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/win/driver/fixture.h"
#include "updater/resources/resource_ids.h"

using namespace wintest;

namespace {

constexpr std::size_t kEngineLimit = 300 * 1024;   // tessan32.dll
constexpr std::size_t kUpdaterLimit = 150 * 1024;  // the updater without its engine resource

std::size_t SizeOf(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return bytes.size();
}

// The engine resource of an updater: its 32-bit length and the library image.
bool EngineResource(const std::string& exe, std::string* resource) {
  HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return false;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(ENGINE_RESOURCE_NAME),
                              MAKEINTRESOURCEA(ENGINE_RESOURCE_TYPE));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) resource->assign(static_cast<const char*>(data), SizeofResource(module, found));
  FreeLibrary(module);
  return data != nullptr;
}

TEST(SpineSize, EngineLibraryIsWithinItsLimit) {
  const std::size_t size = SizeOf(BinDir() + "tessan32.dll");
  std::printf("tessan32.dll: %zu bytes (limit %zu)\n", size, kEngineLimit);
  EXPECT_LE(size, kEngineLimit);
}

TEST(SpineSize, UpdaterWithoutItsEngineIsWithinItsLimit) {
  std::string engine, resource;
  ASSERT_TRUE(ReadWholeFile(BinDir() + "tessan32.dll", &engine));
  ASSERT_TRUE(EngineResource(BinDir() + "updater.exe", &resource));
  // The resource is the library's own bytes behind their length, nothing recompressed or cut.
  ASSERT_EQ(resource.size(), 4 + engine.size());
  EXPECT_TRUE(resource.compare(4, std::string::npos, engine) == 0);
  const std::size_t without = SizeOf(BinDir() + "updater.exe") - resource.size();
  std::printf("updater.exe: %zu bytes without its engine resource (limit %zu)\n", without,
              kUpdaterLimit);
  EXPECT_LE(without, kUpdaterLimit);
  // The same program built without any engine resource.
  EXPECT_LE(SizeOf(BinDir() + "updater-noengine.exe"), kUpdaterLimit);
}

}  // namespace
