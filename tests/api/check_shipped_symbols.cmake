# Checks that a shipped library holds only what its entry points reach: none
# of its symbols (local ones included, as nm lists them from the symbol table
# or from the separate debug file) belongs to the test hooks and fault
# counters or to what only the tests reach, or to what only the front ends
# call (page cleaning, colour dropout, speck removal, sentences for people,
# the route of a request told before converting).
#
#   cmake -DNM=nm -DLIBRARY=libtonecut.so -P check_shipped_symbols.cmake
#
# With -DHOOKS_ONLY=ON only the test hooks are looked for: for the tool, which
# ships the front ends' code on purpose.

cmake_policy(VERSION 3.25)

execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY} OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
list(LENGTH lines count)
# A library without a symbol table would pass whatever it held.
if(count LESS 20)
  message(FATAL_ERROR "${LIBRARY} lists only ${count} symbols: no symbol table to check")
endif()
set(forbidden "testhooks|FaultFires|FaultCounter|TestWindow|PostMessageA|PostThreadMessageA|ApplyThreshold")
if(NOT HOOKS_ONLY)
  string(APPEND forbidden "|CallRoute|Dropout|Speck|CountInk|PageOptions|PageHasContrast|Describe|tonecut::Number")
endif()
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "(${forbidden})")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} holds symbols that it should not ship:\n  ${shown}")
endif()
message(STATUS "${LIBRARY}: ${count} symbols, none that it should not ship")
