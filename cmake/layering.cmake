# The layering, enforced by the build. No target has the project root on its include path;
# instead each one gets include directories of its own in the build tree:
#
#   - what it offers (offer_headers): the headers it names, as links under their source paths,
#     so that an include still reads "automation/variant.h". PUBLIC: whoever links the target
#     sees exactly those headers, and the headers of what the target itself offers onwards;
#   - its own folder (layer_own_folders, for every target at once): PRIVATE, so that a target's
#     sources and tests reach the internal headers beside them.
#
# A header of a target that one does not link is on no include path, so an include that crosses
# the layering fails to compile; cmake/layering_check proves it on every test run.

# offer_headers(<target> <header>...): <header> is relative to the calling folder.
function(offer_headers target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(offered ${CMAKE_BINARY_DIR}/layers/${target})
  # Made afresh on every configure, so that a header taken off the list is gone.
  file(REMOVE_RECURSE ${offered})
  foreach(header ${ARGN})
    if(IS_ABSOLUTE ${header})
      file(RELATIVE_PATH header ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    endif()
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "offer_headers(${target}): there is no ${folder}/${header}")
    endif()
    set(link ${offered}/${folder}/${header})
    get_filename_component(link_folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_folder})
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${offered})
  else()
    target_include_directories(${target} PUBLIC ${offered})
  endif()
endfunction()

# Gives every target that compiles sources its own folder's headers, PRIVATE. Called once, at the
# end of the top-level CMakeLists.txt, so that no folder has to remember it.
function(layer_own_folders)
  _layer_own_folders_of(${PROJECT_SOURCE_DIR})
endfunction()

function(_layer_own_folders_of directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
    if(folder STREQUAL "")
      continue()
    endif()
    string(REPLACE "/" "_" key "${folder}")
    set(own ${CMAKE_BINARY_DIR}/layers/own/${key})
    if(NOT IS_SYMLINK ${own}/${folder})
      get_filename_component(link_folder ${own}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${link_folder})
      file(CREATE_LINK ${source_dir} ${own}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} PRIVATE ${own})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    _layer_own_folders_of(${subdirectory})
  endforeach()
endfunction()
