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

# vlxi_target(TARGET): gives TARGET the project's options.
function(vlxi_target target)
  target_link_libraries(${target} PRIVATE vlxi_options)
endfunction()

# vlxi_gtest(TARGET [properties...]): registers the GoogleTest cases of TARGET with ctest, run
# from the top of the build directory.
function(vlxi_gtest target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                       PROPERTIES ${ARGN})
endfunction()

# vlxi_benchmark(TARGET SOURCES...): a benchmark program (never run as a test), built by the
# `benchmarks` target.
function(vlxi_benchmark target)
  add_executable(${target} ${ARGN})
  vlxi_target(${target})
  add_dependencies(benchmarks ${target})
endfunction()
