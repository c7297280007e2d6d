# The updater executables, one per engine library they carry. Included last, when every engine
# library target exists.
function(velmora_add_updater name engine_target)
  set(blob ${CMAKE_BINARY_DIR}/resources/${name}-engine.blob)
  add_custom_command(OUTPUT ${blob}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-engine-blob.sh $<TARGET_FILE:${engine_target}> ${blob}
    DEPENDS ${engine_target} ${PROJECT_SOURCE_DIR}/scripts/make-engine-blob.sh
    COMMENT "Embedding ${engine_target} into ${name}")
  set(ENGINE_BLOB ${blob})
  configure_file(${PROJECT_SOURCE_DIR}/updater/resources/engine_blob.rc.in
                 ${CMAKE_BINARY_DIR}/resources/${name}-engine.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/resources/${name}-engine.rc PROPERTIES
    OBJECT_DEPENDS ${blob})
  add_executable(${name} WIN32 ${CMAKE_BINARY_DIR}/resources/${name}-engine.rc)
  target_link_libraries(${name} PRIVATE updater_win32 ${VELMORA_STATIC_LINK})
  target_link_options(${name} PRIVATE -mwindows)
endfunction()

if(VELMORA_WIN32)
  velmora_add_updater(updater-scripted scripted-engine)
  if(TARGET tessan32)
    velmora_add_updater(updater tessan32)
  else()
    velmora_add_updater(updater scripted-engine)
  endif()
endif()
