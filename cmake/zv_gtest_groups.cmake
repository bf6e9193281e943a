# Script run after a GoogleTest executable is linked, when tests are grouped
# (ZV_TEST_GROUP > 0): lists the executable's tests and writes one CTest test
# per group of at most `group` cases of one suite, each group run in one
# process with a --gtest_filter naming its cases.
#
# Under the sanitizers every process pays a fixed start-up and a leak scan at
# exit (a fifth of a second of CPU or more here); a process per group instead
# of per case runs the same tests with the same checks for a fraction of it.
# A failing group's output names the failing cases.
#
# Input: -DARGS=<file> setting target (names the tests), exe, launcher (list), workdir, props (list of
# CTest properties), group (cases per process), case_timeout (seconds) and out.
include(${ARGS})

execute_process(COMMAND ${launcher} ${exe} --gtest_list_tests
  WORKING_DIRECTORY ${workdir}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
  TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${exe} failed (${rc}):\n${listing}\n${errors}")
endif()

# Parameter comments ("  # GetParam() = ...") go first: they may hold list
# characters; suite and case names never do.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(text "")
set(suite "")
set(cases "")

# flush_suite: writes the groups of the current suite.
macro(flush_suite)
  list(LENGTH cases count)
  if(count GREATER 0)
    set(part 0)
    set(index 0)
    while(index LESS count)
      set(filter "")
      set(n 0)
      while(index LESS count AND n LESS group)
        list(GET cases ${index} c)
        if(filter STREQUAL "")
          set(filter "${suite}.${c}")
        else()
          string(APPEND filter ":${suite}.${c}")
        endif()
        math(EXPR index "${index} + 1")
        math(EXPR n "${n} + 1")
      endwhile()
      math(EXPR part "${part} + 1")
      if(count GREATER group)
        set(name "${target}:${suite}#${part}")
      else()
        set(name "${target}:${suite}")
        set(filter "${suite}.*")
      endif()
      # A group's longest run on a 2-core sanitizer build is under two
      # minutes; a hung case fails its group after 10 minutes instead of
      # holding the run for half an hour.
      math(EXPR timeout "${case_timeout} * ${n}")
      if(timeout GREATER 600)
        set(timeout 600)
      endif()
      set(cmd "")
      foreach(word IN LISTS launcher)
        string(APPEND cmd " [==[${word}]==]")
      endforeach()
      string(APPEND text "add_test([==[${name}]==]${cmd} [==[${exe}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n")
      set(p "")
      foreach(word IN LISTS props)
        string(APPEND p " [==[${word}]==]")
      endforeach()
      string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==]${p} TIMEOUT ${timeout})\n")
    endwhile()
  endif()
  set(cases "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ].*)$" AND NOT suite STREQUAL "")
    list(APPEND cases "${CMAKE_MATCH_1}")
  endif()
endforeach()
flush_suite()

file(WRITE "${out}.new" "${text}")
file(RENAME "${out}.new" "${out}")
