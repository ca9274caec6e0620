# GoogleTest and Google Benchmark are needed only for the tests and the
# benchmarks. Each of IMAGE_TOOLS_TESTS and IMAGE_TOOLS_BENCH is ON (the
# package must be there), OFF, or AUTO (built when the package is found).
# Sets image_tools_tests and image_tools_bench.

# find_optional(<result> <option> <what> <Debian package> <find_package arguments...>)
function(find_optional result option what package)
  set(mode "${${option}}")
  string(TOUPPER "${mode}" mode)
  if(NOT mode MATCHES "^(ON|OFF|AUTO|TRUE|FALSE|YES|NO|1|0)$")
    message(FATAL_ERROR "${option} is '${${option}}'; use ON, OFF or AUTO")
  endif()
  if(NOT mode STREQUAL "AUTO" AND NOT ${option})
    message(STATUS "${what}: off (${option}=${${option}})")
    set(${result} OFF PARENT_SCOPE)
    return()
  endif()
  if(mode STREQUAL "AUTO")
    find_package(${ARGN} QUIET)
  else()
    find_package(${ARGN})
  endif()
  if(${ARGV4}_FOUND)
    message(STATUS "${what}: built (${ARGV4} found)")
    set(${result} ON PARENT_SCOPE)
  elseif(mode STREQUAL "AUTO")
    message(STATUS "${what}: not built, ${ARGV4} not found "
                   "(install ${package}, e.g. bash scripts/deps.sh default)")
    set(${result} OFF PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${what} were asked for (${option}=${${option}}) but ${ARGV4} "
                        "was not found: install ${package} (bash scripts/deps.sh default) "
                        "or configure with -D${option}=AUTO")
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # The Windows build compiles GoogleTest from Debian's sources (package googletest).
  set(googletest_sources /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  if(IMAGE_TOOLS_TESTS STREQUAL "AUTO" OR IMAGE_TOOLS_TESTS)
    if(EXISTS ${googletest_sources}/CMakeLists.txt)
      set(image_tools_tests ON)
    elseif(IMAGE_TOOLS_TESTS STREQUAL "AUTO")
      message(STATUS "Unit tests: not built, no GoogleTest sources in ${googletest_sources} "
                     "(install googletest, e.g. bash scripts/deps.sh mingw)")
      set(image_tools_tests OFF)
    else()
      message(FATAL_ERROR "Unit tests were asked for but ${googletest_sources} holds no "
                          "GoogleTest sources: install googletest (bash scripts/deps.sh mingw)")
    endif()
  else()
    set(image_tools_tests OFF)
  endif()
elseif(BUILD_TESTING)
  find_optional(image_tools_tests IMAGE_TOOLS_TESTS "Unit tests" libgtest-dev GTest)
else()
  set(image_tools_tests OFF)
endif()
find_optional(image_tools_bench IMAGE_TOOLS_BENCH "Benchmarks" libbenchmark-dev benchmark)
