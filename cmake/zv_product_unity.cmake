# ZV_PRODUCT_UNITY: what scripts/demo.sh builds (the simulator library and
# its host parser, the common library's SMI carrier, zvsmi's code) compiles
# as unity builds: each target's sources in one or two combined translation
# units. Most of a source's compile time went to what every source of its
# target repeats: nlohmann/json in the simulator (its user-defined literals
# alone have every source instantiate the whole parser), the standard
# library, RapidJSON and the common library's headers. In six interleaved
# cold demo runs on two cores (configure, build, run), the unity builds took
# 50-65 % of the processor time and 53-67 % of the wall time of the build
# with precompiled headers of these targets. Precompiled headers no longer
# pay here: a unit parses its headers once.
#
# zvsmi's code is split in two units, so that on two cores it is not the one
# long compile left at the end. The other targets compile while it does.
#
# Off by default: the test builds compile each source on its own, which keeps
# a missing include visible. File-local names (anonymous namespaces, static)
# must be unique within each of these targets.
#
# Included at the end of the top-level CMakeLists.txt, once the targets exist.
option(ZV_PRODUCT_UNITY "Product targets of the demo compile as unity builds" OFF)

if(ZV_PRODUCT_UNITY)
  # target=units
  foreach(pair zvsim=1 zvsim_host=1 zvtools=1 zvsmi_core=2)
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 target)
    list(GET parts 1 units)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    math(EXPR batch "(${count} + ${units} - 1) / ${units}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endforeach()
  # Sources of the common library that keep a unit of their own: their
  # guards (Firewall, Guarded) share a name with another source's, and
  # renaming them would change the function name that libzvml's log lines
  # carry.
  set(dir ${CMAKE_SOURCE_DIR}/common/smi)
  set_source_files_properties(${dir}/driver/zvtools_pcie_api.cpp ${dir}/driver/zvtools_pcie_devinfo.cpp
    ${dir}/driver/zvtools_pcie_regroup.cpp ${dir}/tree/zvtools_hardware.cpp
    TARGET_DIRECTORY zvtools PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
