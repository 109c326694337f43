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

# Gives every target that compiles sources its own folder's files, PRIVATE: links to each file
# of the folder and to each subfolder that is not a build folder of its own. A subfolder with its
# own CMakeLists.txt is another layer (automation/registry/ under automation/, say), so its
# headers reach the folder above only through the targets it offers, like any other layer's.
# Called once, at the end of the top-level CMakeLists.txt, so that no folder has to remember it.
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
    get_property(linked GLOBAL PROPERTY _layer_own_linked)
    if(NOT key IN_LIST linked)
      set_property(GLOBAL APPEND PROPERTY _layer_own_linked ${key})
      _layer_link_own_folder(${source_dir} ${own}/${folder})
    endif()
    target_include_directories(${target} PRIVATE ${own})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    _layer_own_folders_of(${subdirectory})
  endforeach()
endfunction()

# Made afresh on every configure, so that a file taken away or a folder that became a layer of
# its own is gone from the view.
function(_layer_link_own_folder source_dir view)
  if(IS_SYMLINK ${view})
    file(REMOVE ${view})  # a view of the whole folder, as earlier builds made it
  endif()
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${source_dir}
    ${source_dir}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${source_dir}/${entry} AND EXISTS ${source_dir}/${entry}/CMakeLists.txt)
      continue()
    endif()
    file(CREATE_LINK ${source_dir}/${entry} ${view}/${entry} SYMBOLIC)
  endforeach()
endfunction()
