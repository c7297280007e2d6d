# How the shipped Windows binaries are kept small: the updater executables (downloaded with every
# update) and the engine library they carry. Code that goes into them is compiled for size, with
# each function in a section of its own, and linked with unused sections dropped, stripped, with
# the win32 thread-model runtime (cmake/link-win32-threads.sh) and without the runtime's verbose
# terminate handler (cmake/lean_runtime_win32.cpp). tests/win/spine/size_test.cpp holds the sizes
# to their limits.
include_guard(GLOBAL)

# Compiles the code of `target` (a library or a binary) for size. Without interprocedural scalar
# replacement and without the merged constructor and destructor variants that -Os makes: both give
# each object its own local copy of the standard library's inline functions (string assignment,
# copy and move construction, growth), which the linker cannot fold into one as it does the shared
# ones (about 12 KB of the engine library).
function(velmora_lean_code target)
  target_compile_options(${target} PRIVATE -Os -ffunction-sections -fno-ipa-sra -fno-declone-ctor-dtor)
endfunction()

# Links the binary `target` the lean way.
function(velmora_lean_binary target)
  velmora_lean_code(${target})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lean_runtime_win32.cpp)
  target_link_options(${target} PRIVATE -Wl,--gc-sections -s)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/link-win32-threads.sh)
endfunction()
