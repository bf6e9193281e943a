# Carrier settings of the common library.
#
# The common library is compiled once per deliverable setting (zvtools,
# zvtools_profiler, later zvtools_zvml); some settings change the layout of
# driver records, and all of them define the same symbols. So no executable or
# shared library may link two settings, and every setting that a deliverable
# links is linked by a test too. zv_check_carriers() checks both at the end of
# the configuration and stops it with an error when either fails.

# zv_carrier(target setting): target is the common library in that setting.
function(zv_carrier target setting)
  set_property(TARGET ${target} PROPERTY ZV_CARRIER_SETTING ${setting})
  set_property(GLOBAL APPEND PROPERTY ZV_CARRIERS ${target})
endfunction()

# zv_test_target(target): target is a test executable.
function(zv_test_target target)
  set_property(GLOBAL APPEND PROPERTY ZV_TEST_TARGETS ${target})
endfunction()

# Library targets named by a link list: LINK_ONLY and BUILD_INTERFACE items
# are unwrapped, other generator expressions and plain files dropped, aliases
# resolved.
function(_zv_link_targets items out)
  set(found)
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$" "\\2" item "${item}")
    if(item MATCHES "\\$<" OR NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(real "${item}" ALIASED_TARGET)
    if(real)
      set(item ${real})
    endif()
    list(APPEND found ${item})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every library target that ends up in the process of target.
function(_zv_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${t} ${prop})
      if(NOT items)
        continue()
      endif()
      _zv_link_targets("${items}" libs)
      foreach(lib IN LISTS libs)
        if(NOT lib IN_LIST seen)
          list(APPEND seen ${lib})
          list(APPEND queue ${lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_zv_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zv_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zv_check_carriers([REQUIRE_TESTS]): fails the configuration when a binary
# links two settings; with REQUIRE_TESTS also when a setting that some binary
# links is linked by no test executable.
function(zv_check_carriers)
  cmake_parse_arguments(C "REQUIRE_TESTS" "" "" ${ARGN})
  get_property(carriers GLOBAL PROPERTY ZV_CARRIERS)
  get_property(tests GLOBAL PROPERTY ZV_TEST_TARGETS)
  _zv_all_targets(${CMAKE_SOURCE_DIR} targets)
  set(used)
  set(tested)
  set(errors)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    _zv_link_closure(${t} closure)
    set(linked)
    foreach(c IN LISTS carriers)
      if(c IN_LIST closure)
        get_target_property(setting ${c} ZV_CARRIER_SETTING)
        list(APPEND linked "${c} (${setting})")
        list(APPEND used ${c})
        if(t IN_LIST tests)
          list(APPEND tested ${c})
        endif()
      endif()
    endforeach()
    list(LENGTH linked n)
    if(n GREATER 1)
      list(JOIN linked ", " text)
      list(APPEND errors "${t} links more than one setting of the common library: ${text}")
    endif()
  endforeach()
  if(C_REQUIRE_TESTS)
    list(REMOVE_DUPLICATES used)
    foreach(c IN LISTS used)
      if(NOT c IN_LIST tested)
        list(APPEND errors "${c} is linked by a deliverable but by no test executable")
      endif()
    endforeach()
  endif()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Carrier settings of the common library:\n  ${text}")
  endif()
endfunction()
