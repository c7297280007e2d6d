# The updater executables, one per engine library they carry. Included last, when every engine
# library target exists.

# An updater whose engine resource comes from the resource script `rc` (which may depend on
# `blob`, a file made by the build).
function(velmora_add_updater_from_rc name rc blob)
  if(blob)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${blob})
  endif()
  add_executable(${name} WIN32 ${rc})
  target_link_libraries(${name} PRIVATE updater_win32 ${VELMORA_STATIC_LINK})
  target_link_options(${name} PRIVATE -mwindows)
  # Downloaded with every update: small (cmake/lean-runtime.cmake), symbols stripped.
  velmora_lean_binary(${name})
endfunction()

# An updater carrying the resource laid out from the file `blob_source` (an engine library, or
# any other bytes) as 32-bit length and image; `depends` is the target that makes it, if any.
function(velmora_add_updater_with_blob name blob_source depends)
  set(blob ${CMAKE_BINARY_DIR}/resources/${name}-engine.blob)
  add_custom_command(OUTPUT ${blob}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-engine-blob.sh ${blob_source} ${blob}
    DEPENDS ${depends} ${blob_source} ${PROJECT_SOURCE_DIR}/scripts/make-engine-blob.sh
    COMMENT "Embedding ${blob_source} into ${name}")
  set(ENGINE_BLOB ${blob})
  configure_file(${PROJECT_SOURCE_DIR}/updater/resources/engine_blob.rc.in
                 ${CMAKE_BINARY_DIR}/resources/${name}-engine.rc @ONLY)
  velmora_add_updater_from_rc(${name} ${CMAKE_BINARY_DIR}/resources/${name}-engine.rc ${blob})
endfunction()

function(velmora_add_updater name engine_target)
  velmora_add_updater_with_blob(${name} $<TARGET_FILE:${engine_target}> ${engine_target})
endfunction()

if(VELMORA_WIN32)
  velmora_add_updater(updater-scripted scripted-engine)
  if(TARGET tessan32)
    velmora_add_updater(updater tessan32)
  else()
    velmora_add_updater(updater scripted-engine)
  endif()

  # Updaters whose engine cannot be called, for the loader's failure tests.
  if(TARGET spine-noentry-engine)
    set(bad ${PROJECT_SOURCE_DIR}/tests/win/spine/engines)
    velmora_add_updater(updater-noentry spine-noentry-engine)
    velmora_add_updater_with_blob(updater-notlibrary ${bad}/not_a_library.txt "")
    velmora_add_updater_from_rc(updater-noengine ${bad}/no_engine.rc "")
    velmora_add_updater_from_rc(updater-truncated ${bad}/truncated_engine.rc "")
  endif()
endif()
