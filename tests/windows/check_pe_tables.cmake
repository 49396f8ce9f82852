# Checks tonecut.dll's export and import tables as objdump -p prints them:
# exactly the three entry points, by their undecorated names with ordinals 1
# to 3, and imports from KERNEL32, USER32 and msvcrt only (the C++ runtime is
# linked in); and that the file is for the machine of its build (FORMAT, the
# file format objdump names: pei-i386 or pei-x86-64).
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=tonecut.dll -DFORMAT=pei-i386 -P check_pe_tables.cmake

cmake_policy(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# Square brackets would keep a CMake list from splitting: read them as <>.
string(REPLACE "[" "<" text "${dump}")
string(REPLACE "]" ">" text "${text}")
string(REPLACE ";" "," text "${text}")
string(REPLACE "\n" ";" lines "${text}")

# The name table gives each name the index of its address table entry; the
# address table gives that entry's ordinal ("<index> +base<ordinal> rva").
set(section "")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table --")
    set(section addresses)
  elseif(line MATCHES "^<Ordinal/Name Pointer> Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "^[ \t]*< *([0-9]+)> \\+base< *([0-9]+)>")
    set(ordinalOfIndex${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*< *([0-9]+)> (.+)$")
    set(index ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" name)
    list(APPEND names "${name}")
    set(ordinalOf_${name} "${ordinalOfIndex${index}}")
  endif()
endforeach()

set(failures "")
if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(REGEX MATCH "file format [^\n]*" format "${dump}")
  list(APPEND failures "${format}, expected file format ${FORMAT}")
endif()
set(expected ColorToBinary GrayToBinary MakeBinaryImage)
list(SORT names)
if(NOT names STREQUAL "ColorToBinary;GrayToBinary;MakeBinaryImage")
  list(APPEND failures "exported names are '${names}', expected '${expected}'")
endif()
set(ordinal 1)
foreach(name IN LISTS expected)
  if(NOT "${ordinalOf_${name}}" STREQUAL "${ordinal}")
    list(APPEND failures "${name} has ordinal '${ordinalOf_${name}}', expected ${ordinal}")
  endif()
  math(EXPR ordinal "${ordinal} + 1")
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" importLines "${dump}")
set(imports "")
foreach(line IN LISTS importLines)
  string(REGEX REPLACE "^DLL Name: *" "" library "${line}")
  string(STRIP "${library}" library)
  string(TOUPPER "${library}" library)
  list(APPEND imports "${library}")
  if(NOT library MATCHES "^(KERNEL32|USER32|MSVCRT)\\.DLL$")
    list(APPEND failures "imports ${library}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "${DLL}:\n  ${report}")
endif()
list(JOIN imports ", " importList)
message(STATUS "${FORMAT}; exports ColorToBinary @1, GrayToBinary @2, MakeBinaryImage @3; imports ${importList}")
