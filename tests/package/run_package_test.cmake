# Installs a finished build into a scratch prefix and uses it from outside, the way an application
# would: a separate CMake project finds it with find_package(RootLogger CONFIG REQUIRED) and links
# RootLogger::RootLogger without choosing a language standard (the package's C++17 requirement
# gives it), and the same program is compiled once more as C++20 with the flags that
# `pkg-config --cflags --libs RootLogger` gives. Both programs must start without LD_LIBRARY_PATH,
# load the installed libraries and see their log record arrive. Last, the prefix is copied elsewhere
# and libRootLogger opened there by a program with no run path: it must find its sibling
# libQBXUtilities beside itself.
#
# cmake -DROOTLOGGER_BUILD_DIR=<build> -DROOTLOGGER_LIBDIR=<lib dir relative to the prefix>
#       -DROOTLOGGER_VERSION=<x.y.z> -DCONSUMER_SOURCE_DIR=<this dir> -DWORK_DIR=<scratch>
#       -DCXX_COMPILER=<c++> -DGENERATOR=<generator> [-DMAKE_PROGRAM=<ninja>] [-DBUILD_TYPE=<type>]
#       [-DWITH_LOG=ON] -P run_package_test.cmake
#
# WITH_LOG: the build has the statement macros; the same program is then built once more with them,
# through RootLogger::Log and through pkg-config's RootLoggerLog.
cmake_minimum_required(VERSION 3.16)

foreach(required ROOTLOGGER_BUILD_DIR ROOTLOGGER_LIBDIR ROOTLOGGER_VERSION CONSUMER_SOURCE_DIR WORK_DIR CXX_COMPILER
        GENERATOR)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "run_package_test.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${ROOTLOGGER_LIBDIR})
set(failures "")

# Runs a command, prints its output, and stops the test when it fails.
function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 240)
  message(STATUS "[${name}]\n${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result})")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# 1. Install into the scratch prefix.
run_step("install" ${CMAKE_COMMAND} --install ${ROOTLOGGER_BUILD_DIR} --prefix ${prefix})
set(expected_files "")
if(WITH_LOG)
  set(expected_files ${prefix}/include/rootlogger/RootLogger/Log.h ${libdir}/pkgconfig/RootLoggerLog.pc)
endif()
foreach(installed ${expected_files}
    ${libdir}/libRootLogger.so
    ${libdir}/libRootLoggerSinks.so
    ${libdir}/pkgconfig/RootLoggerSinks.pc
    ${prefix}/include/rootlogger/RootLogger/sinks/LoggingSession.h
    ${libdir}/libQBXUtilities.so
    ${libdir}/cmake/RootLogger/RootLoggerConfig.cmake
    ${libdir}/cmake/RootLogger/RootLoggerConfigVersion.cmake
    ${libdir}/pkgconfig/RootLogger.pc
    ${prefix}/include/rootlogger/RootLogger/RootLoggerWrapper.h
    ${prefix}/include/rootlogger/TaskFunction.h)
  if(NOT EXISTS ${installed})
    list(APPEND failures "not installed: ${installed}")
  endif()
endforeach()
# The C++17 minimum travels with the exported target, as a requirement a consumer may exceed.
file(READ ${libdir}/cmake/RootLogger/RootLoggerTargets.cmake targets_text)
if(NOT targets_text MATCHES "INTERFACE_COMPILE_FEATURES \"cxx_std_17\"")
  list(APPEND failures "the exported targets do not require cxx_std_17")
endif()

# 2. The CMake package, from a project that knows only the prefix. The package registry is off so
# that nothing but the prefix can satisfy find_package.
set(consumer_build ${WORK_DIR}/consumer-build)
set(configure_args -S ${CONSUMER_SOURCE_DIR} -B ${consumer_build} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DWITH_LOG=${WITH_LOG})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run_step("configure consumer" ${CMAKE_COMMAND} ${configure_args})
file(STRINGS ${consumer_build}/CMakeCache.txt package_dir REGEX "^RootLogger_DIR:")
string(REGEX REPLACE "^RootLogger_DIR:[A-Z]+=" "" package_dir "${package_dir}")
if(NOT package_dir STREQUAL "${libdir}/cmake/RootLogger")
  list(APPEND failures "find_package(RootLogger) found '${package_dir}', not the installed package")
endif()
run_step("build consumer" ${CMAKE_COMMAND} --build ${consumer_build})

# Runs a consumer program with no LD_LIBRARY_PATH, checks that it loaded the installed libraries
# and that it was compiled as the language standard `cplusplus` (a value of __cplusplus).
function(run_consumer name program cplusplus)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
  message(STATUS "[${name}]\n${output}${errors}")
  if(NOT result EQUAL 0)
    set(failures ${failures} "${name} exited with ${result}: ${errors}" PARENT_SCOPE)
    return()
  endif()
  foreach(library libRootLogger libQBXUtilities)
    string(REGEX MATCH "${library}: [^\n]*" loaded "${output}")
    string(FIND "${loaded}" "${library}: ${libdir}/" position)
    if(NOT position EQUAL 0)
      set(failures ${failures} "${name} did not load the installed ${library} (${loaded})" PARENT_SCOPE)
    endif()
  endforeach()
  if(NOT output MATCHES "C\\+\\+: ${cplusplus}\n")
    set(failures ${failures} "${name} was not compiled as C++ ${cplusplus}" PARENT_SCOPE)
  endif()
endfunction()
run_consumer("consumer (find_package)" ${consumer_build}/consumer 201703)
run_consumer("sinks consumer (find_package)" ${consumer_build}/sinks_consumer 201703)
if(EXISTS ${prefix}/include/rootlogger/RootLogger/sinks/internal)
  list(APPEND failures "the sinks' internal headers were installed")
endif()
if(WITH_LOG)
  run_consumer("macro consumer (find_package COMPONENTS Log)" ${consumer_build}/macro_consumer 201703)
endif()

# The libraries themselves need nothing beyond the C++ runtime: no {fmt}, whatever the macros use.
foreach(library libRootLogger.so libQBXUtilities.so)
  execute_process(COMMAND readelf -d ${libdir}/${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(result EQUAL 0 AND dynamic MATCHES "libfmt")
    list(APPEND failures "${library} depends on {fmt}")
  endif()
endforeach()

# 3. pkg-config.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG_EXECUTABLE)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig)
execute_process(COMMAND ${pc_env} ${PKG_CONFIG_EXECUTABLE} --modversion RootLogger
  RESULT_VARIABLE result OUTPUT_VARIABLE pc_version ERROR_VARIABLE pc_errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT pc_version STREQUAL ROOTLOGGER_VERSION)
  list(APPEND failures "pkg-config --modversion RootLogger gave '${pc_version}' (${result}) ${pc_errors}")
endif()
execute_process(COMMAND ${pc_env} ${PKG_CONFIG_EXECUTABLE} --cflags --libs RootLogger
  RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags ERROR_VARIABLE pc_errors OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "[pkg-config --cflags --libs RootLogger]\n${pc_flags}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs RootLogger failed (${result}): ${pc_errors}")
endif()
# The flags must name the prefix the package was installed to, give programs a run path to it and
# leave the language standard to the program.
if(pc_flags MATCHES "-std=")
  list(APPEND failures "pkg-config flags choose a language standard: ${pc_flags}")
endif()
foreach(expected "-I${prefix}/include/rootlogger" "-L${libdir}" "-Wl,-rpath,${libdir}" "-lRootLogger"
        "-lQBXUtilities")
  separate_arguments(pc_words UNIX_COMMAND "${pc_flags}")
  list(FIND pc_words "${expected}" found)
  if(found EQUAL -1)
    list(APPEND failures "pkg-config flags lack ${expected}: ${pc_flags}")
    set(pc_wrong_prefix TRUE)
  endif()
endforeach()
if(pc_wrong_prefix)
  # Go on with the prefix forced, so that the rest of the file (libraries, flags) is still checked.
  execute_process(COMMAND ${pc_env} ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${prefix}
    --cflags --libs RootLogger OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "[pkg-config with prefix=${prefix}]\n${pc_flags}")
endif()
# Compiles a consumer source with pkg-config flags and runs it against the installed libraries.
# `standard` is the program's own -std option, placed first as users write it; nothing in the
# package's flags may override it. `cplusplus` is the __cplusplus value that must result.
function(run_pkgconfig_consumer name source flags standard cplusplus)
  separate_arguments(words UNIX_COMMAND "${flags}")
  set(program ${WORK_DIR}/${name}-pkgconfig)
  execute_process(COMMAND ${CXX_COMPILER} ${standard} ${CONSUMER_SOURCE_DIR}/${source} -Wall -Wextra -Wpedantic -Werror
    ${words} -o ${program}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 240)
  message(STATUS "[compile ${name} with pkg-config flags]\n${output}")
  if(NOT result EQUAL 0)
    set(failures ${failures} "compiling ${name} with the pkg-config flags failed (${result})" PARENT_SCOPE)
    return()
  endif()
  run_consumer("${name} (pkg-config)" ${program} ${cplusplus})
  set(failures ${failures} PARENT_SCOPE)
endfunction()
run_pkgconfig_consumer(consumer consumer.cpp "${pc_flags}" -std=c++20 202002)

# The sinks library's pkg-config file brings the core's flags with it.
execute_process(COMMAND ${pc_env} ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${prefix} --cflags --libs RootLoggerSinks
  RESULT_VARIABLE result OUTPUT_VARIABLE pc_sinks_flags ERROR_VARIABLE pc_errors OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "[pkg-config --cflags --libs RootLoggerSinks]\n${pc_sinks_flags}")
run_pkgconfig_consumer(sinks_consumer sinks_consumer.cpp "${pc_sinks_flags}" -std=c++17 201703)

if(WITH_LOG)
  execute_process(COMMAND ${pc_env} ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${prefix} --cflags --libs RootLoggerLog
    RESULT_VARIABLE result OUTPUT_VARIABLE pc_log_flags ERROR_VARIABLE pc_errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "[pkg-config --cflags --libs RootLoggerLog]\n${pc_log_flags}")
  if(NOT result EQUAL 0)
    list(APPEND failures "pkg-config --cflags --libs RootLoggerLog failed (${result}): ${pc_errors}")
  else()
    run_pkgconfig_consumer(macro_consumer consumer.cpp "-DCONSUMER_WITH_MACROS ${pc_log_flags}" -std=c++17 201703)
  endif()
endif()

# 4. The installed libraries find each other wherever the prefix is put: a copy of the prefix,
# opened by a program that has no run path and no LD_LIBRARY_PATH.
set(moved_libdir ${WORK_DIR}/moved/${ROOTLOGGER_LIBDIR})
file(COPY ${prefix}/ DESTINATION ${WORK_DIR}/moved)
set(loader ${WORK_DIR}/load_library)
run_step("compile the loader" ${CXX_COMPILER} ${CONSUMER_SOURCE_DIR}/load_library.cpp -o ${loader} -ldl)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${loader} ${moved_libdir}/libRootLogger.so
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
message(STATUS "[load the moved libRootLogger]\n${output}${errors}")
if(NOT result EQUAL 0)
  list(APPEND failures "the moved libRootLogger did not load: ${errors}")
elseif(NOT output MATCHES "libQBXUtilities: ${moved_libdir}/")
  list(APPEND failures "the moved libRootLogger did not load the libQBXUtilities beside it: ${output}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "package test failed:\n  ${text}")
endif()
message(STATUS "package test passed")
