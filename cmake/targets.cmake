# What every target of the project is built with: the C++ standard, the source root as include
# directory, warnings, and the sanitizers chosen with VLXI_SANITIZE. Each target takes them
# through vlxi_target(); nothing is set for the whole directory tree.
add_library(vlxi_options INTERFACE)
target_compile_features(vlxi_options INTERFACE cxx_std_20)
target_include_directories(vlxi_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vlxi_options INTERFACE -Wall -Wextra)
if(VLXI_SANITIZE)
  target_compile_options(vlxi_options INTERFACE -fsanitize=${VLXI_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(vlxi_options INTERFACE -fsanitize=${VLXI_SANITIZE})
endif()
# Hardened as Debian builds its packages, in every build: position-independent programs,
# relocations read-only after start and bound at once (RELRO, BIND_NOW), a stack protector, and
# the C library's checked string and memory calls. Those need optimisation and would hide calls
# from the sanitizers, so Debug and sanitized builds go without them; a builder's own
# _FORTIFY_SOURCE (dpkg-buildflags) is left as given.
include(CheckPIESupported)
check_pie_supported()
set_property(TARGET vlxi_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
target_compile_options(vlxi_options INTERFACE -fstack-protector-strong)
target_link_options(vlxi_options INTERFACE LINKER:-z,relro LINKER:-z,now)
if(NOT VLXI_SANITIZE AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  target_compile_definitions(vlxi_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# vlxi_target(TARGET): gives TARGET the project's options.
function(vlxi_target target)
  target_link_libraries(${target} PRIVATE vlxi_options)
  set_property(GLOBAL APPEND PROPERTY VLXI_TARGETS ${target})
endfunction()

# vlxi_gtest(TARGET [properties...]): registers the GoogleTest cases of TARGET with ctest, run
# from the top of the build directory.
function(vlxi_gtest target)
  set(properties ${ARGN})
  if(VLXI_SANITIZE MATCHES "address")
    # The programs a test starts inherit the leak checker's list of what is not ours to mend.
    list(APPEND properties ENVIRONMENT
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                       PROPERTIES ${properties})
endfunction()

# vlxi_benchmark(TARGET SOURCES...): a benchmark program (never run as a test), built by the
# `benchmarks` target.
function(vlxi_benchmark target)
  add_executable(${target} ${ARGN})
  vlxi_target(${target})
  add_dependencies(benchmarks ${target})
endfunction()

# vlxi_check_sources(): stops the configuration where a folder that builds a target holds a C++
# source that no target lists, so that a new file is never left out of the build unseen.
function(vlxi_check_sources)
  get_property(targets GLOBAL PROPERTY VLXI_TARGETS)
  set(listed "")
  set(folders "")
  foreach(target ${targets})
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    list(APPEND folders ${folder})
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      list(APPEND listed ${source})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    file(GLOB present ${folder}/*.cpp)
    foreach(source ${present})
      if(NOT source IN_LIST listed)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${folder})
        message(FATAL_ERROR "${shown} is built by no target: list it in ${where}/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()
