# The layers of the code and the checks that keep them layers. A layer is a folder of the source
# (or a few) with the targets made there; it names the layers it uses by linking their targets,
# and it may use only layers registered before it, so that none uses one above it and no two
# use each other. CMake lets static libraries depend on each other in a cycle, so the order is
# checked here, twice:
#
# - When the project is configured, marlo_check_layers fails the configuration when a target of
#   a layer links a target of a later layer or of no layer, or when a source or header of a
#   layer includes a header ("..." form) that lies in no layer's folder or in a layer that the
#   including layer does not use, directly or through the layers it uses. The files read are
#   those in the layers' folders but the tests beside the code (*_test.cc); changing or adding
#   one of them configures the project again, and so checks it again, at the next build.
# - When it is built, each layer of sources is also linked on its own into a shared object,
#   against only the targets it names and with every symbol resolved, so that a call into a
#   layer it does not name fails to link even where no include shows it.
#
# marlo_add_layer(<name> [SOURCES <file>...] [PUBLIC <target>...] [PRIVATE <target>...])
#   Makes the calling folder's layer marlo_<name>, alias marlo::<name>: a static library of the
#   sources, or a header-only INTERFACE library without any, whose headers are included by their
#   path under src/; links it PUBLIC and PRIVATE; registers it as marlo_layer does.
#
# marlo_layer(<target> [FOLDERS <folder>...])
#   Registers target, made in the calling folder, as the layer of the files of that folder, or
#   of the folders given (relative to it, or absolute). Every library target made in the same
#   folder belongs to the same layer.
#
# marlo_check_layers(INCLUDE_ROOTS <folder>...)
#   Runs the configure-time check, once every layer is registered. A quoted include is looked
#   for beside the including file, then under each root in turn.

# Clang links a sanitizer's run-time into executables only, so a shared object built with one
# keeps the run-time's symbols unresolved: there the link check is left to the builds without.
set(MARLO_LAYER_LINK_CHECK ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang"
    AND "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize=")
  set(MARLO_LAYER_LINK_CHECK OFF)
endif()

function(marlo_layer target)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ".")
  endif()
  set(folders)
  foreach(given IN LISTS ARG_FOLDERS)
    get_filename_component(folder "${given}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND folders "${folder}")
    set_property(GLOBAL APPEND PROPERTY MARLO_LAYER_FOLDERS "${folder}")
    set_property(GLOBAL APPEND PROPERTY MARLO_LAYER_FOLDER_OWNERS "${target}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY MARLO_LAYERS "${target}")
  set_property(GLOBAL PROPERTY MARLO_LAYER_FOLDERS_${target} "${folders}")
  set_property(GLOBAL PROPERTY MARLO_LAYER_DIRECTORY_${target} "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

function(marlo_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(target marlo_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  elseif(ARG_PRIVATE)
    message(FATAL_ERROR "layer ${name} has no sources for its PRIVATE targets to serve")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC})
  endif()
  add_library(marlo::${name} ALIAS ${target})
  marlo_layer(${target})

  if(ARG_SOURCES AND MARLO_LAYER_LINK_CHECK)
    set(check ${target}_link_check)
    add_library(${check} SHARED $<TARGET_OBJECTS:${target}>)
    target_link_libraries(${check} PRIVATE ${ARG_PUBLIC} ${ARG_PRIVATE})
    target_link_options(${check} PRIVATE "-Wl,--no-undefined")
    set_target_properties(${check} PROPERTIES
      LINKER_LANGUAGE CXX
      LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/layer_link_checks")
  endif()
endfunction()

# The project's path of file, for messages.
function(_marlo_layer_path file out)
  file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${file}")
  if(path MATCHES "^\\.\\./")
    set(path "${file}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The layer that a target of the project belongs to, or "" for a target of none.
function(_marlo_layer_of target out)
  get_property(layer GLOBAL PROPERTY MARLO_TARGET_LAYER_${target})
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The layers other than layer that the targets of layer link, each checked to come before it.
function(_marlo_layer_uses layer index layers errors_var out)
  set(errors ${${errors_var}})
  get_property(targets GLOBAL PROPERTY MARLO_LAYER_TARGETS_${layer})
  set(uses)
  foreach(target IN LISTS targets)
    if(target STREQUAL layer)
      set(who "layer ${layer}")
    else()
      set(who "${target} of layer ${layer}")
    endif()
    get_target_property(type ${target} TYPE)
    set(items)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${target} LINK_LIBRARIES)
      if(linked)
        list(APPEND items ${linked})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND items ${interface})
    endif()
    foreach(item IN LISTS items)
      if(item MATCHES "^\\$<(LINK_ONLY|TARGET_OBJECTS):([^<>]+)>$")
        set(item "${CMAKE_MATCH_2}")
      elseif(item MATCHES "\\$<")
        list(APPEND errors "${who} links ${item}, which the layer check cannot read")
        continue()
      endif()
      if(NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        set(item "${aliased}")
      endif()
      get_target_property(imported "${item}" IMPORTED)
      if(imported)
        continue()
      endif()
      _marlo_layer_of("${item}" used)
      if(used STREQUAL "")
        list(APPEND errors "${who} links ${item}, which belongs to no layer")
      elseif(NOT used STREQUAL layer)
        list(FIND layers "${used}" used_index)
        if(used_index GREATER index)
          string(CONCAT error "${who} links ${item} of layer ${used}, which comes after it: "
            "a layer may use only the layers below it")
          list(APPEND errors "${error}")
        else()
          list(APPEND uses "${used}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES uses)
  set(${errors_var} "${errors}" PARENT_SCOPE)
  set(${out} "${uses}" PARENT_SCOPE)
endfunction()

# The errors of the quoted includes of layer's files, which may name only the layers in allowed.
function(_marlo_layer_includes layer allowed roots errors_var)
  set(errors ${${errors_var}})
  get_property(all_folders GLOBAL PROPERTY MARLO_LAYER_FOLDERS)
  get_property(owners GLOBAL PROPERTY MARLO_LAYER_FOLDER_OWNERS)
  get_property(folders GLOBAL PROPERTY MARLO_LAYER_FOLDERS_${layer})
  foreach(folder IN LISTS folders)
    file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false
      "${folder}/*.h" "${folder}/*.cc" "${folder}/*.c")
    list(FILTER files EXCLUDE REGEX "_test\\.cc$")
    foreach(file IN LISTS files)
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${file}")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      get_filename_component(file_folder "${file}" DIRECTORY)
      _marlo_layer_path("${file}" file_path)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included
          "${line}")
        set(header "")
        foreach(root IN LISTS file_folder roots)
          if(EXISTS "${root}/${included}")
            get_filename_component(header "${root}/${included}" ABSOLUTE)
            break()
          endif()
        endforeach()
        set(owner "")
        if(NOT header STREQUAL "")
          get_filename_component(header_folder "${header}" DIRECTORY)
          list(FIND all_folders "${header_folder}" owner_index)
          if(owner_index GREATER -1)
            list(GET owners ${owner_index} owner)
          endif()
        endif()
        if(owner STREQUAL "")
          string(CONCAT error "${file_path} (layer ${layer}) includes \"${included}\", "
            "which is in no layer's folder")
          list(APPEND errors "${error}")
        elseif(NOT owner IN_LIST allowed)
          string(CONCAT error "${file_path} (layer ${layer}) includes \"${included}\" of "
            "layer ${owner}, which it does not use: a layer includes only its own headers and "
            "those of the layers it links, directly or through them")
          list(APPEND errors "${error}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

function(marlo_check_layers)
  cmake_parse_arguments(ARG "" "" "INCLUDE_ROOTS" ${ARGN})
  get_property(layers GLOBAL PROPERTY MARLO_LAYERS)
  # Every library target belongs to the layer of the folder it is made in.
  foreach(layer IN LISTS layers)
    get_property(directory GLOBAL PROPERTY MARLO_LAYER_DIRECTORY_${layer})
    get_property(made DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    set(targets)
    foreach(target IN LISTS made)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "_LIBRARY$")
        list(APPEND targets ${target})
        set_property(GLOBAL PROPERTY MARLO_TARGET_LAYER_${target} "${layer}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY MARLO_LAYER_TARGETS_${layer} "${targets}")
  endforeach()

  set(errors)
  set(index 0)
  foreach(layer IN LISTS layers)
    _marlo_layer_uses("${layer}" ${index} "${layers}" errors uses)
    # The layers it may include from: itself and, from the bottom up, all that its uses reach.
    set(reached "${layer}")
    foreach(used IN LISTS uses)
      get_property(used_reach GLOBAL PROPERTY MARLO_LAYER_REACH_${used})
      list(APPEND reached ${used_reach})
    endforeach()
    list(REMOVE_DUPLICATES reached)
    set_property(GLOBAL PROPERTY MARLO_LAYER_REACH_${layer} "${reached}")
    _marlo_layer_includes("${layer}" "${reached}" "${ARG_INCLUDE_ROOTS}" errors)
    math(EXPR index "${index} + 1")
  endforeach()

  if(errors)
    list(REMOVE_DUPLICATES errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "The layers are not layered:\n  ${text}")
  endif()
endfunction()
