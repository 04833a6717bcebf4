# Fails when a file of a layer includes a header of a layer above it.
#
#   cmake -DSRC=<src folder> -DLAYERS="platform;help;..." [-DTOP="gui;..."]
#         -P CheckLayers.cmake
#
# LAYERS lists the folders of src/ from the bottom up; a file in one of them
# may include "<folder>/..." only for its own folder and those before it. The
# folders of TOP share one level above them all. Includes of other folders
# are ignored. With -DSELF_TEST=<scratch folder> the script first checks itself
# on a small tree with one upward include, which it must report.

cmake_minimum_required(VERSION 3.25)

# The level of a folder: its place in LAYERS, the end of LAYERS for one of
# TOP, -1 for any other.
function(brv_layer_level NAME LAYERS TOP OUT)
  list(FIND LAYERS ${NAME} _at)
  if(_at LESS 0 AND "${NAME}" IN_LIST TOP)
    list(LENGTH LAYERS _at)
  endif()
  set(${OUT} ${_at} PARENT_SCOPE)
endfunction()

function(brv_upward_includes SRC LAYERS TOP OUT)
  set(_found "")
  foreach(_layer IN LISTS LAYERS TOP)
    brv_layer_level(${_layer} "${LAYERS}" "${TOP}" _at)
    file(GLOB _files ${SRC}/${_layer}/*.h ${SRC}/${_layer}/*.cpp)
    foreach(_file IN LISTS _files)
      file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
      foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _target
               "${_line}")
        brv_layer_level(${_target} "${LAYERS}" "${TOP}" _target_at)
        if(_target_at GREATER _at)
          file(RELATIVE_PATH _name ${SRC} ${_file})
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
  file(WRITE ${_tree}/low/Low.h "#include \"low/Other.h\"\n")
  file(WRITE ${_tree}/low/Low.cpp "#include \"low/Low.h\"\n  #  include \"high/High.h\"\n")
  file(WRITE ${_tree}/high/High.cpp "#include \"low/Low.h\"\n#include <high/x.h>\n")
  file(WRITE ${_tree}/top1/A.cpp "#include \"top2/B.h\"\n#include \"high/High.h\"\n")
  file(WRITE ${_tree}/top2/B.h "#include \"top1/A.h\"\n")
  brv_upward_includes(${_tree} "low;high" "top1;top2" _self)
  if(NOT _self STREQUAL "low/Low.cpp: #  include \"high/High.h\"")
    message(FATAL_ERROR "The layering check missed or misreported an upward include: '${_self}'")
  endif()
  file(REMOVE_RECURSE ${SELF_TEST})
endif()

brv_upward_includes(${SRC} "${LAYERS}" "${TOP}" _upward)
if(_upward)
  list(JOIN _upward "\n  " _text)
  message(FATAL_ERROR "Headers of a higher layer included:\n  ${_text}")
endif()
message(STATUS "Every include goes to the same or a lower layer.")
