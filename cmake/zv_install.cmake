# Install rules: `cmake --install <build> --prefix P` puts
#   P/bin/                 zvsmi, zvprofiler and the simulator's launcher zvsim-run
#   P/lib/                 the deliverable libraries, the platform libraries they
#                          link, the simulator library libzvsim.so
#   P/lib/hw/              the HAL modules (gralloc, hardware composer)
#   P/lib/pkgconfig/       zvml.pc, zvccrt.pc, zvcm.pc, zvme.pc, zvlog.pc
#   P/include/             the public C headers of libzvml, libzvccrt, libzvcm,
#                          libzvme and libzvlog
#   P/share/zvcards/hosts/ the sample host descriptions of the simulator
# Installed programs and libraries find the installed libraries through a run
# path relative to themselves ($ORIGIN/../lib): that also serves the libraries
# they load by name at run time (dlopen("libzvccrt.so") searches the run path
# of the object that calls it). Folders of outside libraries that are not on
# the system's search path (Debian's Android libraries) follow from the link
# (INSTALL_RPATH_USE_LINK_PATH). Test-only stand-ins (the runtime and video
# driver stand-ins, the lib/ subfolders of forced failures) are not installed.
#
# Included at the end of the top-level CMakeLists.txt, once every component
# has defined its targets. The layout is fixed (zvsim-run finds the simulator
# in ../lib beside itself), so it does not follow GNUInstallDirs.

# The release of this source tree, written into the pkg-config files (each
# library reports its own version through its API).
set(ZV_RELEASE_VERSION 1.0.0)

set(ZV_INSTALL_PROGRAMS zvsmi zvprofiler zvsim-run)
# Shared libraries of the overview and the simulator library.
set(ZV_INSTALL_LIBRARIES
  zvml zvlog zvccrt zvcm zvme
  ScreenRelay ZVegl GLESv1_CM_zv
  Zv_OMX_VideoDec_HW stagefrighthw_zv
  tarndrm_zuvuri tarnva_drm
  zvsim)
set(ZV_INSTALL_HAL_MODULES gralloc_module hwcomposer_module)
# Public headers: every header in these folders.
set(ZV_INSTALL_HEADER_DIRS
  ${CMAKE_SOURCE_DIR}/android/zvml/include
  ${CMAKE_SOURCE_DIR}/runtime/include
  ${CMAKE_SOURCE_DIR}/zvcm/api/src/include
  ${CMAKE_SOURCE_DIR}/zvme/api/src/include
  ${CMAKE_SOURCE_DIR}/zvcm/core/src/include)
set(ZV_INSTALL_PKGCONFIG zvml zvccrt zvcm zvme zvlog)

function(zv_install)
  # Only what this configuration defines (a component folder may be absent).
  set(programs)
  set(libraries)
  set(modules)
  foreach(t IN LISTS ZV_INSTALL_PROGRAMS)
    if(TARGET ${t})
      list(APPEND programs ${t})
    endif()
  endforeach()
  foreach(t IN LISTS ZV_INSTALL_LIBRARIES)
    if(TARGET ${t})
      list(APPEND libraries ${t})
    endif()
  endforeach()
  foreach(t IN LISTS ZV_INSTALL_HAL_MODULES)
    if(TARGET ${t})
      list(APPEND modules ${t})
    endif()
  endforeach()

  # The shared libraries of this tree that the installed ones link (the
  # Android platform layer, the outside codec libraries, the OMX component
  # base, the graphics kit's services library) go along: without them the
  # installed libraries do not load.
  foreach(t IN LISTS programs libraries modules)
    _zv_link_closure(${t} closure)
    foreach(dep IN LISTS closure)
      get_target_property(type ${dep} TYPE)
      get_target_property(imported ${dep} IMPORTED)
      if(type STREQUAL "SHARED_LIBRARY" AND NOT imported AND NOT dep IN_LIST libraries)
        list(APPEND libraries ${dep})
      endif()
    endforeach()
  endforeach()

  set_target_properties(${programs} ${libraries} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../lib" INSTALL_RPATH_USE_LINK_PATH ON)
  if(modules)
    set_target_properties(${modules} PROPERTIES
      INSTALL_RPATH "$ORIGIN/../../lib" INSTALL_RPATH_USE_LINK_PATH ON)
  endif()

  install(TARGETS ${programs} RUNTIME DESTINATION bin)
  install(TARGETS ${libraries} LIBRARY DESTINATION lib)
  if(modules)
    install(TARGETS ${modules} LIBRARY DESTINATION lib/hw)
  endif()
  foreach(dir IN LISTS ZV_INSTALL_HEADER_DIRS)
    install(DIRECTORY ${dir}/ DESTINATION include FILES_MATCHING PATTERN "*.h")
  endforeach()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/sim/hosts/ DESTINATION share/zvcards/hosts)

  # pkg-config files. The prefix is taken from where the file lies, so they
  # hold for any --prefix given at install time. DLPack (libdlpack-dev) has
  # no pkg-config file of its own: zvcm.pc names its include folder unless
  # that is a folder the compiler searches anyway.
  set(ZV_PC_DLPACK_CFLAGS "")
  if(TARGET dlpack::dlpack)
    get_target_property(dirs dlpack::dlpack INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS dirs)
      if(dir AND NOT dir IN_LIST CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES)
        string(APPEND ZV_PC_DLPACK_CFLAGS " -I${dir}")
      endif()
    endforeach()
  endif()
  foreach(pc IN LISTS ZV_INSTALL_PKGCONFIG)
    if(TARGET ${pc})
      configure_file(${CMAKE_SOURCE_DIR}/cmake/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
      install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION lib/pkgconfig)
    endif()
  endforeach()
endfunction()

zv_install()

# The install check (default configuration only, once per run of the suite:
# label "install"): installs this build to a scratch prefix, runs the
# installed tools under the installed simulator with no LD_LIBRARY_PATH, and
# builds and runs a C program against the installed libraries through
# pkg-config.
if(ZV_TESTS AND ZV_SANITIZE STREQUAL "" AND NOT ZV_FUZZ)
  find_package(PkgConfig REQUIRED)
  add_test(NAME install_check
    COMMAND ${ZV_ENV} ${ZV_TEST_ENV} CC=${CMAKE_C_COMPILER} PKG_CONFIG=${PKG_CONFIG_EXECUTABLE} CMAKE=${CMAKE_COMMAND}
            bash ${CMAKE_SOURCE_DIR}/scripts/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_check PROPERTIES LABELS install TIMEOUT 300 COST 5)
endif()
