# cmake -DFACTS=... -DSOURCE_ROOT=... -P CheckShape.cmake
#
# Fails with one line per breach:
#  - a logic or shared library that links Qt or a platform adapter;
#  - a platform adapter that links a program's logic library;
#  - a logic or shared source that includes a Qt or platform header;
#  - a shared source that includes a header of a program;
#  - a platform source that includes a project header outside interfaces/,
#    common/ and platform/;
#  - a project header included without its folder ("Receiver.h" instead of
#    "beacon/receiver/Receiver.h");
#  - a part of the beacon that includes a header of a part it must not see:
#    the receive path and the server see only themselves, the outputs the
#    receive path and the server, the main port those and the outputs it is
#    wired to; the hosts see every part.

cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(breach text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Project headers by folder, as an include names them ("common/IniFile.h").
set(bare_headers "")
foreach(folder common beacon display tools platform interfaces)
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${folder}/*.h)
  set(${folder}_headers ${headers})
  foreach(header IN LISTS headers)
    get_filename_component(bare ${header} NAME)
    list(APPEND bare_headers ${bare})
  endforeach()
endforeach()

# The quoted includes of a file.
function(quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The beacon's parts, each a folder, and the parts each may include.
set(beacon_rooms receiver server outputs mainport hosts)
set(receiver_sees receiver)
set(server_sees server)
set(outputs_sees outputs receiver server)
set(mainport_sees mainport receiver server outputs)
set(hosts_sees ${beacon_rooms})

file(STRINGS ${FACTS} rows)
set(shared_targets "")
set(logic_targets "")
set(platform_targets "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 kind)
  list(GET fields 1 target)
  list(APPEND ${kind}_targets ${target})
endforeach()

foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  list(GET fields 0 kind)
  list(GET fields 1 target)
  list(GET fields 2 dir)
  list(GET fields 3 sources)
  set(links "")
  if(count GREATER 4)
    list(GET fields 4 links)
  endif()
  string(REPLACE "," ";" sources "${sources}")
  string(REPLACE "," ";" links "${links}")

  foreach(link IN LISTS links)
    if(NOT kind STREQUAL "platform")
      if(link MATCHES "Qt[0-9]*::" OR link IN_LIST platform_targets)
        breach("${kind} library ${target} links ${link}")
      endif()
    elseif(link IN_LIST logic_targets)
      breach("platform adapter ${target} links logic library ${link}")
    endif()
  endforeach()

  # The sources and the headers beside them.
  set(files "")
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    list(APPEND files ${path})
    get_filename_component(stem ${path} NAME_WE)
    get_filename_component(folder ${path} DIRECTORY)
    if(EXISTS ${folder}/${stem}.h)
      list(APPEND files ${folder}/${stem}.h)
    endif()
  endforeach()
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${SOURCE_ROOT} ${file})
    quoted_includes(${file} names)
    foreach(name IN LISTS names)
      if(name IN_LIST bare_headers)
        breach("${shown} includes ${name} without its folder")
      endif()
    endforeach()
    if(shown MATCHES "^beacon/([a-z]+)/")
      set(room ${CMAKE_MATCH_1})
      foreach(name IN LISTS names)
        if(name MATCHES "^beacon/([a-z]+)/" AND NOT CMAKE_MATCH_1 IN_LIST ${room}_sees)
          breach("${shown} (${room}) includes ${name}, a header of ${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
    if(kind STREQUAL "platform")
      foreach(name IN LISTS names)
        if(NOT name IN_LIST interfaces_headers AND NOT name IN_LIST common_headers
           AND NOT name IN_LIST platform_headers)
          breach("${shown} includes ${name}, a header of a program's logic")
        endif()
      endforeach()
    else()
      file(STRINGS ${file} qt REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
      if(qt)
        breach("${shown} includes a Qt header")
      endif()
      foreach(name IN LISTS names)
        if(name IN_LIST platform_headers)
          breach("${shown} includes platform header ${name}")
        elseif(kind STREQUAL "shared" AND NOT name IN_LIST interfaces_headers
               AND NOT name IN_LIST common_headers)
          breach("${shown} includes ${name}, a header of a program")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The code has lost its shape:\n${failures}")
endif()
list(LENGTH rows checked)
message(STATUS "code shape: ${checked} libraries checked")
