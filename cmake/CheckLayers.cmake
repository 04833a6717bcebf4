# Fails when a file of a layer includes a header of a layer above it.
#
#   cmake -DSRC=<src folder> -DLAYERS="platform;help;..." [-DTOP="gui;..."]
#         -P CheckLayers.cmake
#
# LAYERS lists the folders of src/ from the bottom up; a file anywhere under
# one of them (subfolders included) may include headers of its own folder and
# of those before it. The folders of TOP share one level above them all.
# Every include form counts: "name" and <name>, and paths through "../". A
# quoted name is looked for beside the including file first, then under src/,
# as the compiler does; a name in angle brackets under src/ only. Includes
# that lead outside the folders of LAYERS and TOP are ignored. With
# -DSELF_TEST=<scratch folder> the script first checks itself on a small tree
# with planted upward includes, which it must report.

cmake_minimum_required(VERSION 3.25)

# The level of a folder: its place in LAYERS, the end of LAYERS for one of
# TOP, -1 for any other.
function(brv_layer_level NAME LAYERS TOP OUT)
  list(FIND LAYERS "${NAME}" _at)
  if(_at LESS 0 AND "${NAME}" IN_LIST TOP)
    list(LENGTH LAYERS _at)
  endif()
  set(${OUT} ${_at} PARENT_SCOPE)
endfunction()

# The folder of src/ that an include of FILE leads to (empty: none). FORM is
# the character that opens the name (" or <).
function(brv_include_target SRC FILE FORM NAME OUT)
  get_filename_component(_dir "${FILE}" DIRECTORY)
  cmake_path(ABSOLUTE_PATH NAME BASE_DIRECTORY "${_dir}" NORMALIZE OUTPUT_VARIABLE _beside)
  if(FORM STREQUAL "\"" AND (EXISTS "${_beside}" OR NAME MATCHES "^\\.\\.?/"))
    set(_path "${_beside}")
  else()
    cmake_path(ABSOLUTE_PATH NAME BASE_DIRECTORY "${SRC}" NORMALIZE OUTPUT_VARIABLE _path)
  endif()
  cmake_path(IS_PREFIX SRC "${_path}" NORMALIZE _inside)
  set(_folder "")
  if(_inside)
    file(RELATIVE_PATH _relative "${SRC}" "${_path}")
    if(_relative MATCHES "^([^/]+)/")
      set(_folder "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${OUT} "${_folder}" PARENT_SCOPE)
endfunction()

function(brv_upward_includes SRC LAYERS TOP OUT)
  cmake_path(NORMAL_PATH SRC)
  set(_found "")
  set(_include "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
  foreach(_layer IN LISTS LAYERS TOP)
    brv_layer_level(${_layer} "${LAYERS}" "${TOP}" _at)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false "${SRC}/${_layer}/*.h"
         "${SRC}/${_layer}/*.hpp" "${SRC}/${_layer}/*.c" "${SRC}/${_layer}/*.cpp")
    list(SORT _files)
    foreach(_file IN LISTS _files)
      file(STRINGS "${_file}" _lines REGEX "${_include}")
      foreach(_line IN LISTS _lines)
        string(REGEX MATCH "${_include}" _match "${_line}")
        brv_include_target("${SRC}" "${_file}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" _target)
        if(_target STREQUAL "")
          continue()
        endif()
        brv_layer_level(${_target} "${LAYERS}" "${TOP}" _target_at)
        if(_target_at GREATER _at)
          file(RELATIVE_PATH _name "${SRC}" "${_file}")
          string(STRIP "${_line}" _line)
          list(APPEND _found "${_name}: ${_line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${OUT} "${_found}" PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST)
  set(_tree ${SELF_TEST}/src)
  file(REMOVE_RECURSE ${_tree})
  # Allowed: the own folder in every form, a lower one, the top folders
  # among themselves, a name beside the file, headers outside src/.
  file(WRITE ${_tree}/low/Low.h "#include \"low/Other.h\"\n#include <vector>\n")
  file(WRITE ${_tree}/low/sub/Sub.h "#include \"Near.h\"\n")
  file(WRITE ${_tree}/low/sub/Near.h "#include \"../Low.h\"\n#include <low/Low.h>\n")
  file(WRITE ${_tree}/high/High.cpp
       "#include \"low/Low.h\"\n#include <high/x.h>\n#include \"../low/sub/Sub.h\"\n")
  file(WRITE ${_tree}/top1/A.cpp "#include \"top2/B.h\"\n#include \"high/High.h\"\n")
  file(WRITE ${_tree}/top2/B.h "#include \"top1/A.h\"\n")
  # Upward: quoted, in a subfolder, in angle brackets, through "../".
  file(WRITE ${_tree}/low/Low.cpp "#include \"low/Low.h\"\n  #  include \"high/High.h\"\n")
  file(WRITE ${_tree}/low/sub/deeper/Deep.cpp "#include \"high/High.h\"\n")
  file(WRITE ${_tree}/low/sub/Angle.cpp "#include <top1/A.h>\n")
  file(WRITE ${_tree}/low/sub/Up.cpp "#include \"../../high/High.h\"\n")
  file(WRITE ${_tree}/high/Up.h "#include\"../top2/B.h\"\n")
  brv_upward_includes(${_tree} "low;high" "top1;top2" _self)
  set(_expected
      "high/Up.h: #include\"../top2/B.h\""
      "low/Low.cpp: #  include \"high/High.h\""
      "low/sub/Angle.cpp: #include <top1/A.h>"
      "low/sub/Up.cpp: #include \"../../high/High.h\""
      "low/sub/deeper/Deep.cpp: #include \"high/High.h\"")
  list(SORT _self)
  if(NOT _self STREQUAL _expected)
    list(JOIN _self "\n  " _text)
    message(FATAL_ERROR "The layering check missed or misreported an upward include:\n  ${_text}")
  endif()
  file(REMOVE_RECURSE ${SELF_TEST})
endif()

brv_upward_includes(${SRC} "${LAYERS}" "${TOP}" _upward)
if(_upward)
  list(JOIN _upward "\n  " _text)
  message(FATAL_ERROR "Headers of a higher layer included:\n  ${_text}")
endif()
message(STATUS "Every include goes to the same or a lower layer.")
