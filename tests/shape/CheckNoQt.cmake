# cmake -DBINARY=... -DCONTROL=... -P CheckNoQt.cmake
#
# Fails when BINARY loads a Qt library, directly or through another one.
# CONTROL is a program that does load Qt, so that a check that could not
# see Qt at all fails too.

cmake_minimum_required(VERSION 3.25)

function(loaded_qt_libraries binary out)
  execute_process(COMMAND ldd ${binary} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${binary} failed: ${status}")
  endif()
  string(REGEX MATCHALL "libQt[^ \t\n]*" qt "${listing}")
  set(${out} "${qt}" PARENT_SCOPE)
endfunction()

loaded_qt_libraries(${CONTROL} control)
if(NOT control)
  message(FATAL_ERROR "the check sees no Qt in ${CONTROL} either")
endif()
loaded_qt_libraries(${BINARY} qt)
if(qt)
  list(REMOVE_DUPLICATES qt)
  message(FATAL_ERROR "${BINARY} loads Qt: ${qt}")
endif()
message(STATUS "no Qt library in ${BINARY}")
