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

# add_component(<target> FILE <file name> TYPE_LIBRARY <symbol> CLASS <symbol> FACTORY <symbol>
#               HEADERS <headers...> SOURCES <sources...> [TOOLBOX_BITMAP]
#               [LIBRARIES <libs...>] [TESTS <sources...>] [TEST_LIBRARIES <libs...>])
#
# One component: the library <file name> of one creatable class (add_component_library), its
# ThisComponentLibrary() made from cmake/component_library.cc.in with the type library, class
# description and factory named here (HEADERS declare them; TOOLBOX_BITMAP gives it the
# toolbox picture), the check that it exports the five library exports and nothing else
# (exports.<target>), the check of its description against <file name>.description beside its
# sources (description.<target>), and, when TESTS are given, the test program <folder>_tests
# with <TARGET>_LIBRARY_PATH naming the built library (SPENDPANEL_LIBRARY_PATH). The tests are
# left out, with a note, in a configuration that lacks one of TEST_LIBRARIES.
function(add_component target)
  cmake_parse_arguments(ARG "TOOLBOX_BITMAP" "FILE;TYPE_LIBRARY;CLASS;FACTORY"
    "HEADERS;SOURCES;LIBRARIES;TESTS;TEST_LIBRARIES" ${ARGN})
  set(COMPONENT_FILE ${ARG_FILE})
  string(REGEX MATCH "^[^.]+" COMPONENT_PRODUCT "${ARG_FILE}")
  set(COMPONENT_TYPE_LIBRARY ${ARG_TYPE_LIBRARY})
  set(COMPONENT_CLASS ${ARG_CLASS})
  set(COMPONENT_FACTORY ${ARG_FACTORY})
  set(COMPONENT_INCLUDES "")
  foreach(header IN LISTS ARG_HEADERS)
    string(APPEND COMPONENT_INCLUDES "#include \"${header}\"\n")
  endforeach()
  if(ARG_TOOLBOX_BITMAP)
    set(COMPONENT_BITMAPS "&kToolboxBitmap")
    set(COMPONENT_BITMAP_COUNT 1)
  else()
    set(COMPONENT_BITMAPS "nullptr")  # no user interface, no picture
    set(COMPONENT_BITMAP_COUNT 0)
  endif()
  set(library_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_library.cc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/component_library.cc.in ${library_source} @ONLY)

  add_component_library(${target} FILE ${ARG_FILE} SOURCES ${ARG_SOURCES} ${library_source}
    LIBRARIES ${ARG_LIBRARIES})
  add_test(NAME exports.${target}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  add_description_check(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FILE}.description)

  if(NOT ARG_TESTS)
    return()
  endif()
  foreach(library IN LISTS ARG_TEST_LIBRARIES)
    if(NOT TARGET ${library})
      message(STATUS "${target}: ${library} is not built in this configuration; tests skipped")
      return()
    endif()
  endforeach()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(tests ${folder}_tests)
  add_executable(${tests} ${ARG_TESTS})
  target_link_libraries(${tests} PRIVATE ${ARG_TEST_LIBRARIES})
  string(TOUPPER ${target} upper)
  target_compile_definitions(${tests} PRIVATE ${upper}_LIBRARY_PATH="$<TARGET_FILE:${target}>")
  add_dependencies(${tests} ${target})
  gtest_discover_tests(${tests} DISCOVERY_MODE PRE_TEST)
endfunction()

# add_description_check(<target> <kept description file>)
#
# Records that what `regcomp describe` prints for the library <target> must equal the kept file;
# tools/regcomp adds the test once the tool exists (cmake/check_description.cmake).
function(add_description_check target golden)
  set_property(GLOBAL APPEND PROPERTY DESCRIPTION_CHECKS "${target}=${golden}")
endfunction()
