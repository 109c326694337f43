# add_component_library(<target> FILE <file name> SOURCES <sources...> [LIBRARIES <libs...>])
#
# Builds one deliverable: a shared object named exactly <file name> (for example Spendpanel.ocx),
# with hidden visibility, so that only the library exports (DllGetClassObject, DllCanUnloadNow,
# DllRegisterServer, DllUnregisterServer, DllGetLibraryDescription) are visible. The static
# runtime pieces are linked into it: two libraries loaded into one host share no state.
function(add_component_library target)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;LIBRARIES" ${ARGN})
  string(REGEX MATCH "^[^.]+" base_name "${ARG_FILE}")
  string(REGEX MATCH "\\.[^.]+$" suffix "${ARG_FILE}")
  add_library(${target} MODULE ${ARG_SOURCES} $<TARGET_OBJECTS:automation_library_exports>)
  # The registry only for the exports' self-registration: its headers stay out of the
  # component's reach.
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} automation
    $<LINK_ONLY:automation_registry>)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${base_name}"
    SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/components")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT SANITIZE)
    # The sanitizer runtime lives in the host executable, so only plain builds can insist that
    # a component resolves every symbol itself.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# add_description_check(<target> <kept description file>)
#
# Records that what `regcomp describe` prints for the library <target> must equal the kept file;
# tools/regcomp adds the test once the tool exists (cmake/check_description.cmake).
function(add_description_check target golden)
  set_property(GLOBAL APPEND PROPERTY DESCRIPTION_CHECKS "${target}=${golden}")
endfunction()
