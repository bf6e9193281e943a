# Shared build settings and helpers.

include(${CMAKE_CURRENT_LIST_DIR}/zv_carriers.cmake)

# A compiler cache, where one is installed, shares objects between builds and
# work trees: CCACHE_BASEDIR keeps the tree's path out of the cache keys, and
# debug information names the folders relative to the tree (otherwise the
# build folder's path is part of every key of a -g build).
#
# Launchers set their environment with the system's `env`: `cmake -E env`
# costs a fifth of a second of CPU per start, paid again for every compile
# and every test process.
find_program(ZV_ENV env REQUIRED)
find_program(ZV_CCACHE ccache)
if(ZV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The sloppiness lets it cache sources compiled with the tests' precompiled
  # header, which is rebuilt in each build folder.
  set(ZV_CCACHE_LAUNCHER ${ZV_ENV} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${ZV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_CCACHE_LAUNCHER})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()

# mold, where installed, links a large test executable in a quarter of the
# system linker's processor time. It works in the process the compiler
# starts (no detached helper), so that a build's time counts it.
find_program(ZV_MOLD mold)
if(ZV_MOLD)
  add_link_options(-fuse-ld=mold -Wl,--no-fork)
endif()

set(ZV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# Warnings of product code fail the build (scripts/test.sh and CI turn this on).
option(ZV_WERROR "Treat warnings as errors outside the GoogleTest executables" OFF)

if(ZV_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its sanitizer runtime statically into executables only; the
    # shared runtime (as gcc links it) lets every shared library link with
    # --no-undefined and the instrumented simulator be preloaded into any
    # program. The runtime's folder is not on the loader's path.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE zv_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(zv_asan_runtime_dir ${zv_asan_runtime} DIRECTORY)
    add_link_options(-shared-libsan -Wl,-rpath,${zv_asan_runtime_dir})
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/zv_ubsan_ignore.txt)
  endif()
  # The instrumentation leaves hundreds of thousands of pointers in each
  # program's data for the loader to relocate at every start; a program
  # linked at a fixed address has none, which cuts the start-up of the
  # thousands of processes the sanitized tests run by about a sixth.
  # Shared libraries stay position independent.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(ZV_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZV_SANITIZE must be asan, tsan or empty")
endif()

# Android's fixed platform paths ("/vendor/lib/...", the media server's
# relative "vendor/lib/...", "/data/...") resolve under roots fixed at build
# time (ZV_VENDOR_ROOT stands for "/", ZV_DATA_ROOT for "/data"); no
# environment variable moves them. A device build sets "/" and "/data"; this
# build keeps both in the build tree.
set(ZV_VENDOR_ROOT "${CMAKE_BINARY_DIR}/root" CACHE PATH "Folder that stands for / in vendor library paths")
set(ZV_DATA_ROOT "${CMAKE_BINARY_DIR}/data" CACHE PATH "Folder that stands for /data")
file(MAKE_DIRECTORY ${ZV_VENDOR_ROOT}/vendor/lib ${ZV_DATA_ROOT})

# An installed copy of a library does not reach back into the build tree: a
# folder fixed inside the build tree (the HAL folder, the vendor and data
# roots of a test build) is, for an installed copy, the installed tree's
# (zv::FixedPath, platform/fixed_path): "/vendor/lib" is the prefix's lib/
# (where the OMX decoder and the runtime it binds are installed), the HAL
# folder lib/hw/, "/data" data/ (cmake/zv_install.cmake).
#
# zv_installed_path(out fixed folder from): the `installed` argument of
# zv::FixedPath for the folder `fixed`, installed as `folder` of the prefix
# (lib, lib/hw or data), for a library installed in `from` (lib or lib/hw):
# the path from one to the other, or "" (the fixed value everywhere) when
# `fixed` lies outside the build tree.
function(zv_installed_path out fixed folder from)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${fixed}" NORMALIZE inside)
  set(path "")
  if(inside)
    file(RELATIVE_PATH path /prefix/${from} /prefix/${folder})
    if(path STREQUAL "")
      set(path .)
    endif()
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Scratch root of the tests (test_support/zv_scratch.h): every scratch folder
# is made below it, so that what a killed test leaves stays in the build
# folder. scripts/test.sh empties it at the start of each run.
set(ZV_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${ZV_TEST_TMPDIR})

# Environment that tests run with: ASan must tolerate the preloaded simulator.
set(ZV_TEST_ENV
  "TMPDIR=${ZV_TEST_TMPDIR}"
  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# Compile options of the GoogleTest executables only, after the build type's
# own (scripts/test.sh builds test code unoptimised under the sanitizers:
# optimising instrumented test code costs more to compile than it saves when
# the tests run; the product code they drive keeps the build type's options).
set(ZV_TEST_CXX_FLAGS "" CACHE STRING "Extra compile options of the test executables (a list)")

# Cases of one suite that run in one test process (0: a process per case).
# The sanitizer configurations group them: each process pays the sanitizers'
# start-up and exit-time leak scan once per group instead of once per case.
# A folder whose tests rely on a fresh process per case sets
# ZV_TEST_PER_CASE (the top-level list).
set(ZV_TEST_GROUP 0 CACHE STRING "GoogleTest cases of one suite per test process (0: one per case)")

# Every test source parses the GoogleTest header and much of the standard
# library, which often costs more than the test's own code. The test
# executables share one precompiled header of them (built once per
# configuration by zv_test_pch, with the test executables' own options); a
# source compiled with other options (a C source) parses its headers itself.
option(ZV_TEST_PCH "Test executables share a precompiled header of GoogleTest and the standard library" ON)
set(ZV_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib>
    <cstring> <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)

# Aggregate targets for the sanitizer-only configurations.
add_custom_target(zv_threads_tests)
add_custom_target(zv_fuzz_targets)

# zv_test_support: what every test, fuzz and benchmark executable links: the
# scratch folders (zv_scratch.h) and the file-size limit set before main
# (zv_test_limits.cpp). An object library, so the limit's constructor is
# linked although nothing calls it.
add_library(zv_test_support OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/test_support/zv_scratch.cpp ${CMAKE_SOURCE_DIR}/test_support/zv_test_limits.cpp)
target_include_directories(zv_test_support PUBLIC ${CMAKE_SOURCE_DIR}/test_support)
target_compile_options(zv_test_support PRIVATE ${ZV_WARNINGS})

# zv_warnings(target): project warning set; errors with ZV_WERROR.
function(zv_warnings target)
  target_compile_options(${target} PRIVATE ${ZV_WARNINGS})
  if(ZV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(ZV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # gcc's flow analysis under sanitizer instrumentation reports
      # maybe-uninitialized inside the standard library's own headers.
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# zv_add_gtest(NAME name SOURCES ... [LIBS ...] [SIM] [SIM_HOST file] [LABELS ...] [ENV ...]
#              [OWN_NAMESPACES lock] [PROPERTIES prop value ...])
# Builds one GoogleTest executable and registers its tests with CTest.
# SIM runs the tests with the card simulator preloaded; SIM_HOST names the host
# description they start with (default: the simulator's built-in host).
# OWN_NAMESPACES is for tests that take machine-wide names (a lock file in
# /dev/shm, a port on 127.0.0.1): each test process runs in mount and network
# namespaces of its own (zv_own_namespaces, below), so the tests run beside
# each other and beside whatever holds those names on the machine; where the
# machine lets no test make them (ZV_OWN_NAMESPACES off) they share the CTest
# resource lock `lock` instead and run one at a time.
# PROPERTIES are further CTest properties of every test (e.g. RESOURCE_LOCK).
function(zv_add_gtest)
  cmake_parse_arguments(T "SIM" "NAME;SIM_HOST;OWN_NAMESPACES" "SOURCES;LIBS;LABELS;ENV;PROPERTIES" ${ARGN})
  zv_test_target(${T_NAME})
  if(NOT ZV_TESTS)
    # A configuration without tests: the test executable exists (callers may
    # set properties on it) but is neither built nor run.
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zv_test_support GTest::gtest GTest::gtest_main GTest::gmock
                          Threads::Threads)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/test_support)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zv_test_support GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/test_support)
  # Warnings are shown but never fail a test build: a test may provoke one on purpose.
  target_compile_options(${T_NAME} PRIVATE ${ZV_WARNINGS} ${ZV_TEST_CXX_FLAGS})
  set_target_properties(${T_NAME} PROPERTIES ZV_TEST_CODE ON)
  if(ZV_TEST_PCH)
    zv_test_pch(${T_NAME} ${T_SOURCES})
  endif()
  set(env ${ZV_TEST_ENV} ${T_ENV} "ZV_BUILD_DIR=${CMAKE_BINARY_DIR}" "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_SIM)
    add_dependencies(${T_NAME} zvsim zvsim-run)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/sim/include)
    list(APPEND env "LD_PRELOAD=$<TARGET_FILE:zvsim>")
    if(T_SIM_HOST)
      list(APPEND env "ZVSIM_CONFIG=${T_SIM_HOST}")
    endif()
  endif()
  if("threads" IN_LIST T_LABELS)
    # The ThreadSanitizer configuration builds only what its tests need.
    add_dependencies(zv_threads_tests ${T_NAME})
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  list(APPEND props ${T_PROPERTIES})
  # The environment travels through a launcher: a list-valued ENVIRONMENT
  # property does not survive test discovery intact. The namespaces' launcher
  # goes first: it execs the rest, the simulator's preload is not its own.
  set(launcher ${ZV_ENV} ${env})
  if(T_OWN_NAMESPACES)
    if(ZV_OWN_NAMESPACES)
      add_dependencies(${T_NAME} zv_own_namespaces)
      set(launcher $<TARGET_FILE:zv_own_namespaces> ${launcher})
    else()
      list(APPEND props RESOURCE_LOCK ${T_OWN_NAMESPACES})
    endif()
  endif()
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  if(ZV_TEST_GROUP GREATER 0 AND NOT ZV_TEST_PER_CASE)
    zv_gtest_groups(${T_NAME} "${launcher}" "${props}")
    if("threads" IN_LIST T_LABELS)
      add_dependencies(zv_threads_tests ${T_NAME}_groups)
    endif()
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${props})
  endif()
endfunction()

# zv_gtest_placeholders(): empty GoogleTest targets for a configuration
# without tests (ZV_TESTS=OFF), so that the test folders configure without
# GoogleTest installed; nothing that links them is built there.
function(zv_gtest_placeholders)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} INTERFACE IMPORTED GLOBAL)
    endif()
  endforeach()
endfunction()

# zv_exclude_test_folders(): in a configuration without tests, the tests'
# folders (and what they build beside the GoogleTest executables: stand-ins,
# probes, helpers) leave the default target, which then builds the
# deliverables that the install rules take.
function(zv_exclude_test_folders)
  set(queue ${CMAKE_SOURCE_DIR})
  while(queue)
    list(POP_FRONT queue dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      if(sub MATCHES "/tests$")
        set_property(DIRECTORY ${sub} PROPERTY EXCLUDE_FROM_ALL ON)
      else()
        list(APPEND queue ${sub})
      endif()
    endforeach()
  endwhile()
endfunction()

# zv_test_pch(target sources...): `target` uses the test executables' shared
# precompiled header; made by the first call.
function(zv_test_pch target)
  if(NOT TARGET zv_test_pch)
    # Written only when its text changes: a rewrite on every configure would
    # make the header and every test source that uses it stale.
    set(main ${CMAKE_BINARY_DIR}/zv_test_pch.cpp)
    file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
    add_executable(zv_test_pch EXCLUDE_FROM_ALL ${main})
    target_link_libraries(zv_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_compile_options(zv_test_pch PRIVATE ${ZV_WARNINGS} ${ZV_TEST_CXX_FLAGS})
    set_target_properties(zv_test_pch PROPERTIES ZV_TEST_CODE ON)
    target_precompile_headers(zv_test_pch PRIVATE ${ZV_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM zv_test_pch)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.c$")
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# zv_gtest_groups(target launcher props): registers the executable's tests in
# groups of at most ZV_TEST_GROUP cases of one suite, one process per group,
# listed after each link by cmake/zv_gtest_groups.cmake (target <target>_groups).
function(zv_gtest_groups target launcher props)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_groups_args.cmake CONTENT
"set(target ${target})
set(exe [==[$<TARGET_FILE:${target}>]==])
set(launcher [==[${launcher}]==])
set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(props [==[${props}]==])
set(group ${ZV_TEST_GROUP})
set(case_timeout 300)
set(out [==[${base}_groups.cmake]==])
")
  add_custom_command(OUTPUT ${base}_groups.cmake
    COMMAND ${CMAKE_COMMAND} -DARGS=${base}_groups_args.cmake -P ${CMAKE_SOURCE_DIR}/cmake/zv_gtest_groups.cmake
    DEPENDS ${target} ${base}_groups_args.cmake ${CMAKE_SOURCE_DIR}/cmake/zv_gtest_groups.cmake
    VERBATIM)
  add_custom_target(${target}_groups ALL DEPENDS ${base}_groups.cmake)
  file(WRITE ${base}_groups_include.cmake
"if(EXISTS [==[${base}_groups.cmake]==])
  include([==[${base}_groups.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_groups_include.cmake)
endfunction()

# The fuzz targets are built in the ASan+UBSan configuration (clang), beside
# the tests: all code but the GoogleTest executables' own (property
# ZV_TEST_CODE) carries libFuzzer's coverage instrumentation, which the
# sanitizer runtime serves with empty hooks in programs that are not fuzz
# targets.
if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT ZV_SANITIZE STREQUAL "asan")
    message(FATAL_ERROR "ZV_FUZZ needs clang (CC=clang CXX=clang++) and ZV_SANITIZE=asan")
  endif()
  add_compile_options($<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZV_TEST_CODE>>>:-fsanitize=fuzzer-no-link>)
endif()

# zv_own_namespaces (test_support/zv_own_namespaces.cpp): the launcher of
# the tests registered with OWN_NAMESPACES. It is built without the
# sanitizers' options: a user namespace is made only by a single-threaded
# process, and the launcher runs nothing of its own after its exec.
# ZV_OWN_NAMESPACES tells whether this machine lets a test make the
# namespaces: when a build folder is first configured, the launcher is built
# and run once (making them, then running `true`).
if(ZV_TESTS)
  if(NOT DEFINED ZV_OWN_NAMESPACES)
    try_run(zv_own_namespaces_run zv_own_namespaces_built ${CMAKE_BINARY_DIR}/zv_own_namespaces_check
            ${CMAKE_SOURCE_DIR}/test_support/zv_own_namespaces.cpp
            COMPILE_OUTPUT_VARIABLE zv_own_namespaces_log RUN_OUTPUT_VARIABLE zv_own_namespaces_log
            ARGS true)
    if(zv_own_namespaces_built AND zv_own_namespaces_run EQUAL 0)
      set(zv_own_namespaces_can ON)
    else()
      set(zv_own_namespaces_can OFF)
      string(STRIP "${zv_own_namespaces_log}" zv_own_namespaces_log)
      message(STATUS "Tests cannot make namespaces of their own here: the tests that take machine-wide names "
                     "run one at a time (${zv_own_namespaces_log})")
    endif()
    set(ZV_OWN_NAMESPACES ${zv_own_namespaces_can} CACHE BOOL
        "Tests that take machine-wide names run in namespaces of their own (else one at a time)")
  endif()
  add_executable(zv_own_namespaces EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/test_support/zv_own_namespaces.cpp)
  foreach(kind COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options zv_own_namespaces ${kind})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize|libsan")
      set_target_properties(zv_own_namespaces PROPERTIES ${kind} "${options}")
    endif()
  endforeach()
  zv_warnings(zv_own_namespaces)
endif()

# zv_add_fuzz(NAME name SOURCES ... [LIBS ...] [SECONDS n] [SIM_SEEDS] [CATCH_EXIT])
# A libFuzzer target on the shared frame test_support/zv_fuzz_main.cpp, run by
# CTest (label "fuzz") for SECONDS (default 12; the environment variable
# ZV_FUZZ_SECONDS overrides it at run time, see scripts/test.sh --fuzz N).
# Not part of the default target: scripts/test.sh --fuzz builds them
# (zv_fuzz_targets), the sanitizer tests do not need them.
# Before the run, the setup test <name>_seeds has the target write its seed
# corpus (with the card simulator preloaded when SIM_SEEDS is given).
# CATCH_EXIT turns a process end inside one input into an exception the target
# catches (for checks that end the process on a refusal).
function(zv_add_fuzz)
  cmake_parse_arguments(F "SIM_SEEDS;CATCH_EXIT" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ZV_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 12)
  endif()
  # The frame is compiled once for all targets.
  if(NOT TARGET zv_fuzz_frame)
    add_library(zv_fuzz_frame OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/test_support/zv_fuzz_main.cpp)
    add_library(zv_fuzz_frame_exit OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/test_support/zv_fuzz_exit.cpp)
    foreach(part zv_fuzz_frame zv_fuzz_frame_exit)
      target_include_directories(${part} PRIVATE ${CMAKE_SOURCE_DIR}/test_support)
      target_compile_definitions(${part} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      zv_warnings(${part})
    endforeach()
  endif()
  set(frame zv_fuzz_frame)
  if(F_CATCH_EXIT)
    list(APPEND frame zv_fuzz_frame_exit)
  endif()
  add_executable(${F_NAME} EXCLUDE_FROM_ALL ${F_SOURCES})
  add_dependencies(zv_fuzz_targets ${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} ${frame} zv_test_support)
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/test_support)
  target_compile_definitions(${F_NAME} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  if(F_CATCH_EXIT)
    target_link_options(${F_NAME} PRIVATE -Wl,--wrap=exit)
  endif()
  zv_warnings(${F_NAME})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  set(seed_env ${ZV_TEST_ENV} "ZV_FUZZ_SEEDS=${corpus}")
  if(F_SIM_SEEDS)
    add_dependencies(${F_NAME} zvsim)
    target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/sim/include)
    list(APPEND seed_env "LD_PRELOAD=$<TARGET_FILE:zvsim>")
  endif()
  add_test(NAME ${F_NAME}_seeds COMMAND ${ZV_ENV} ${seed_env} $<TARGET_FILE:${F_NAME}>)
  set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS fuzz FIXTURES_SETUP ${F_NAME}_corpus)
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz_run.sh $<TARGET_FILE:${F_NAME}> ${F_SECONDS} ${corpus}
            ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${F_NAME}_corpus
                       ENVIRONMENT "${ZV_TEST_ENV}")
endfunction()

