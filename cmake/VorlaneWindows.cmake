# Windows builds (cmake/mingw-w64-x86_64.cmake): every program and library is
# linked with its runtime inside (libgcc, libstdc++, winpthread), so that it
# needs no DLL but the system's; and each gets a version resource.
enable_language(RC)
add_link_options(-static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)  # static libraries only, never an import library

set(VORLANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# vorlane_windows_resources(TARGET DESCRIPTION "what it is" [MANIFEST file]
#                           [RESOURCES file.rc ...])
# Gives an executable or DLL of the project its VERSIONINFO (file and product
# version from the project's version, the description, the file's name), and,
# where MANIFEST is given, that application manifest. RESOURCES are the
# target's own resource scripts (a dialog's templates, its icon), compiled
# with it.
function(vorlane_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST" "RESOURCES")
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(VORLANE_RC_FILE_TYPE VFT_APP)
    set(VORLANE_RC_FILE_NAME ${name}.exe)
    set(manifest_id 1)  # CREATEPROCESS_MANIFEST_RESOURCE_ID
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(VORLANE_RC_FILE_TYPE VFT_DLL)
    set(VORLANE_RC_FILE_NAME ${name}.dll)
    set(manifest_id 2)  # ISOLATIONAWARE_MANIFEST_RESOURCE_ID
  else()
    message(FATAL_ERROR "vorlane_windows_resources: ${target} is neither a program nor a DLL")
  endif()
  set(VORLANE_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(VORLANE_RC_INTERNAL_NAME ${name})
  set(VORLANE_RC_MANIFEST "")
  if(arg_MANIFEST)
    get_filename_component(manifest "${arg_MANIFEST}" ABSOLUTE)
    set(VORLANE_RC_MANIFEST "${manifest_id} 24 \"${manifest}\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  endif()
  configure_file(${VORLANE_WINDOWS_DIR}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc ${arg_RESOURCES})
endfunction()
