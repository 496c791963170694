# Checks the utility interface at the symbol level:
# - libRootLogger needs (strong undefined symbols) no utility operation but the documented ones;
#   the faster forms of our own utility library may appear only as weak references;
# - the stand-in utility library exports the documented operations and nothing else of the
#   utility namespaces.
#
# cmake -DNM=<nm> -DROOTLOGGER=<libRootLogger.so> -DSTANDIN=<stand-in libQBXUtilities.so>
#       -P check_symbols.cmake
cmake_minimum_required(VERSION 3.16)

set(documented
  "TimeUtils::getCurrentTime"
  "TimeUtils::getCurrentLocalTime"
  "ThreadUtilities::getThreadIdHexString"
  "tavrin::external_input::hint::getExternalInputHintId"
  "StringUtils::filenameFromPath"
  "ThreadUtilities::setThreadName"
  "ThreadUtilities::ScopedThreadName::ScopedThreadName"
  "ThreadUtilities::ScopedThreadName::~ScopedThreadName"
  "tavrin::source::location::current"
  "tavrin::assertImpl")
set(failures "")

# The utility-namespace function names among the symbols of `library` whose nm type letter is one
# of `types`, without argument lists and ABI tags.
function(utility_symbols library nm_option types out)
  execute_process(COMMAND ${NM} -D -C ${nm_option} ${library} RESULT_VARIABLE result OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${library} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f ]* ([${types}]) ((TimeUtils|ThreadUtilities|StringUtils|tavrin)::[^(]*)")
      string(REPLACE "[abi:cxx11]" "" name "${CMAKE_MATCH_2}")
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Adds a failure for every name in `names` that is not a documented operation.
function(expect_documented names what)
  foreach(name IN LISTS names)
    if(NOT name IN_LIST documented)
      list(APPEND failures "${what} ${name}, which is not a documented utility operation")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

utility_symbols(${ROOTLOGGER} --undefined-only "U" needed)
message(STATUS "libRootLogger needs: ${needed}")
expect_documented("${needed}" "libRootLogger needs")

utility_symbols(${STANDIN} --defined-only "A-Za-z" exported)
message(STATUS "the stand-in exports: ${exported}")
expect_documented("${exported}" "the stand-in exports")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "utility interface check failed:\n  ${text}")
endif()
