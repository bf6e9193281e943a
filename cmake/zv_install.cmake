# Install rules: `cmake --install <build> --prefix P` puts
#   P/bin/                 zvsmi, zvprofiler and the simulator's launcher zvsim-run
#   P/lib/                 the deliverable libraries, the platform libraries they
#                          link, the simulator library libzvsim.so
#   P/lib/hw/              the HAL modules (gralloc, hardware composer)
#   P/lib/pkgconfig/       zvml.pc, zvccrt.pc, zvcm.pc, zvme.pc, zvlog.pc
#   P/include/             the public C headers of libzvml, libzvccrt, libzvcm,
#                          libzvme and libzvlog
#   P/share/zvcards/hosts/ the sample host descriptions of the simulator
#   P/data/                what stands for "/data" (debug dumps), when the
#                          build keeps its data root in the build tree
# Folders fixed at build time inside the build tree (the HAL folder, the vendor
# and data roots of a test build) are, for an installed copy, these folders of
# the installed tree (zv::FixedPath): the installed tree never reads from the
# build tree, which may be gone.
# Installed programs and libraries find the installed libraries through a run
# path relative to themselves ($ORIGIN/../lib): that also serves the libraries
# they load by name at run time (dlopen("libzvccrt.so") searches the run path
# of the object that calls it). Folders of outside libraries that are not on
# the system's search path (Debian's Android libraries) follow from the link
# (INSTALL_RPATH_USE_LINK_PATH). Test-only stand-ins (the runtime and video
# driver stand-ins, the lib/ subfolders of forced failures) are not installed.
# The build tree's copies are linked with a run path relative to themselves
# as well (see _zv_run_path): the run path CMake gives a build tree by default
# is padded with empty entries for the install to rewrite, and the loader
# reads an empty entry as the working folder.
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

# _zv_run_path(target dest): `target`, installed to `dest` (bin, lib or
# lib/hw), is linked with a run path relative to itself that finds this
# build's lib/. The build tree has the installed layout, so for a target built
# into bin/, lib/ or lib/hw/ that is the installed run path itself. A target
# built elsewhere (the OMX decoder, in the vendor root where the plugin opens
# it) gets the path from its build folder to lib/, which the install rewrites
# to the installed one (never longer than the one it replaces).
function(_zv_run_path target dest)
  string(REGEX REPLACE "[^/]+" ".." up ${dest})
  set(installed "$ORIGIN/${up}/lib")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  get_filename_component(found ${dir}/${up}/lib ABSOLUTE)
  get_filename_component(lib ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} ABSOLUTE)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH_USE_LINK_PATH ON)
  if(found STREQUAL lib)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${installed}")
  else()
    file(RELATIVE_PATH to_lib ${dir} ${lib})
    set(built "$ORIGIN/${to_lib}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${built}")
    install(CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}/$<TARGET_FILE_NAME:${target}>\"
  OLD_RPATH [[${built}]] NEW_RPATH [[${installed}]])")
  endif()
endfunction()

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

  install(TARGETS ${programs} RUNTIME DESTINATION bin)
  install(TARGETS ${libraries} LIBRARY DESTINATION lib)
  if(modules)
    install(TARGETS ${modules} LIBRARY DESTINATION lib/hw)
  endif()
  foreach(t IN LISTS programs)
    _zv_run_path(${t} bin)
  endforeach()
  foreach(t IN LISTS libraries)
    _zv_run_path(${t} lib)
  endforeach()
  foreach(t IN LISTS modules)
    _zv_run_path(${t} lib/hw)
  endforeach()
  foreach(dir IN LISTS ZV_INSTALL_HEADER_DIRS)
    install(DIRECTORY ${dir}/ DESTINATION include FILES_MATCHING PATTERN "*.h")
  endforeach()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/sim/hosts/ DESTINATION share/zvcards/hosts)
  # The folder that stands for "/data" for the installed libraries, when the
  # build keeps its own in the build tree (zv_installed_path, cmake/zv.cmake).
  zv_installed_path(data_installed ${ZV_DATA_ROOT} data lib)
  if(data_installed)
    install(DIRECTORY DESTINATION data)
  endif()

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

# The run paths of the build tree (label "install"): no program or library
# has an entry the loader reads against the working folder, and zvsmi, started
# in a folder that holds a libzvccrt.so, loads this build's runtime. The run
# is left out under the sanitizers: their dlopen interceptor makes the loader
# search its own run path (none) instead of the calling program's.
if(ZV_TESTS)
  set(zv_amon_run "")
  if(ZV_SANITIZE STREQUAL "")
    set(zv_amon_run --amon ${CMAKE_SOURCE_DIR}/sim/hosts/kx5-runtime-2die.json)
  endif()
  add_test(NAME build_run_paths
    COMMAND ${ZV_ENV} ${ZV_TEST_ENV} CC=${CMAKE_C_COMPILER}
            bash ${CMAKE_SOURCE_DIR}/scripts/check_run_paths.sh ${zv_amon_run} ${CMAKE_BINARY_DIR})
  set_tests_properties(build_run_paths PROPERTIES LABELS install TIMEOUT 300)
endif()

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
