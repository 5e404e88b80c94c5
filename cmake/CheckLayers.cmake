# Keeps the reader module's folders layers: a file includes headers of its own
# folder and of folders on lower floors only, never of a folder on its own
# floor or above, so that no include runs up or around a loop. Every include
# of a module header names its folder. Only the files listed below stay at the
# module's root.
#
#   cmake -DMODULE_DIR=Plugins/Readers/FFmpeg -P cmake/CheckLayers.cmake
#
# Fails (exit status 1) naming every include that breaks the rule.

cmake_minimum_required(VERSION 3.16)

if(NOT MODULE_DIR)
  get_filename_component(MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}/../Plugins/Readers/FFmpeg" ABSOLUTE)
endif()

# Floor of each folder; a folder may include folders of lower floors.
set(floor_base 1)
set(floor_timeline 1)
set(floor_bitstream 2)
set(floor_budgets 3)
set(floor_io 4)
set(floor_container 5)
set(floor_survey 6)
set(floor_video 7)
set(floor_audio 7)
set(floor_host 8)
set(folders base timeline bitstream budgets io container survey video audio host)
set(root_files CMakeLists.txt README.md ModuleExports.map)

set(problems "")

file(GLOB root_entries RELATIVE "${MODULE_DIR}" "${MODULE_DIR}/*")
foreach(entry IN LISTS root_entries)
  if(IS_DIRECTORY "${MODULE_DIR}/${entry}")
    if(NOT entry IN_LIST folders)
      string(APPEND problems "  ${entry}/: a folder with no floor (add it to cmake/CheckLayers.cmake)\n")
    endif()
  elseif(NOT entry IN_LIST root_files)
    string(APPEND problems "  ${entry}: a source file at the module's root belongs in a floor's folder\n")
  endif()
endforeach()

foreach(folder IN LISTS folders)
  file(GLOB sources RELATIVE "${MODULE_DIR}" "${MODULE_DIR}/${folder}/*.h" "${MODULE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${MODULE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      if(included MATCHES "^([A-Za-z0-9_]+)/")
        set(target "${CMAKE_MATCH_1}")
        if(NOT target IN_LIST folders)
          continue()  # the SDK's headers (QXAPI/, Common/, Toolbox/)
        endif()
        if(target STREQUAL folder)
          continue()
        endif()
        if(NOT floor_${target} LESS floor_${folder})
          string(APPEND problems
                 "  ${source}: includes ${included}, from ${target}/ (floor ${floor_${target}}), not below ${folder}/ (floor ${floor_${folder}})\n")
        endif()
      elseif(EXISTS "${MODULE_DIR}/${folder}/${included}")
        string(APPEND problems "  ${source}: includes \"${included}\" without its folder (\"${folder}/${included}\")\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The reader module's layers are broken:\n${problems}")
endif()
message(STATUS "The reader module's folders form layers")
