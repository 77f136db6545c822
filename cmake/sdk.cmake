# The host SDK: what `cmake --install` puts down for client developers (the
# public header, the host layer and its headers, the library, the reference
# driver module and its C header, zolctl with its replay module, man page and
# bash completion, a CMake package, pkg-config files and a 32-bit toolchain
# file), and the same imported names in the tree itself, so that examples/
# builds alike in both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(ZOL_SDK_INSTALL_RULES ON)

# In the tree: zolproxy::zolhost (the host layer with zolproxy.h) and
# zolproxy::zoldriver (the reference driver's C API).
add_library(zolproxy_sdk_host INTERFACE)
target_link_libraries(zolproxy_sdk_host INTERFACE zolhost)
target_include_directories(zolproxy_sdk_host INTERFACE ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include)
add_library(zolproxy::zolhost ALIAS zolproxy_sdk_host)
add_library(zolproxy::zoldriver ALIAS zolrefdriver)

# The two libraries clients link carry versioned SONAMEs (libzolhost.so.1):
# a later incompatible SDK can sit beside this one. zolproxy.so and the replay
# module are loaded by path, never linked: they live in a folder of their own,
# under the names COM registration and ZOLHOST_DRIVER use.
set(ZOL_SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(zolhost zolrefdriver PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ZOL_SOVERSION})
set(ZOL_SDK_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/zolproxy)

# zolctl finds the library and the driver modules from where it runs.
file(RELATIVE_PATH ZOL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH ZOL_BIN_TO_MODULES ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${ZOL_SDK_MODULEDIR})
target_compile_definitions(zolctl PRIVATE ZOLCTL_LIBDIR="${ZOL_BIN_TO_LIB}" ZOLCTL_MODULEDIR="${ZOL_BIN_TO_MODULES}"
                                          ZOLCTL_REFDRIVER="libzolrefdriver.so.${ZOL_SOVERSION}")
# Relative to where each lies, so the SDK works in any prefix; system
# directories need no search path at all.
set_target_properties(zolctl PROPERTIES INSTALL_RPATH "$ORIGIN/${ZOL_BIN_TO_LIB}")
set_target_properties(zolproxy zolreplay PROPERTIES INSTALL_RPATH "$ORIGIN/..")
set_target_properties(zolrefdriver PROPERTIES INSTALL_RPATH "$ORIGIN")

# Components, one per Debian package (scripts/package): the two runtime
# libraries, and the SDK with everything else.
install(TARGETS zolhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zolhost NAMELINK_COMPONENT sdk)
install(TARGETS zolrefdriver LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zolrefdriver
        NAMELINK_COMPONENT sdk)
install(TARGETS zolproxy zolreplay LIBRARY DESTINATION ${ZOL_SDK_MODULEDIR} COMPONENT sdk)
install(TARGETS zolctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include/zolproxy.h
              ${CMAKE_SOURCE_DIR}/driver/host/include/zoldriver.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/host/include/zolhost/win32.h ${CMAKE_SOURCE_DIR}/host/include/zolhost/zolhost.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zolhost COMPONENT sdk)
install(FILES ${CMAKE_BINARY_DIR}/sdk/zolctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sdk)
install(FILES ${CMAKE_BINARY_DIR}/sdk/zolctl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zolctl COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/zolproxy COMPONENT sdk)

# Both package descriptions find the prefix from where they lie, so the SDK
# works wherever it is installed (cmake --install --prefix, a .deb).
set(ZOL_SDK_VERSION ${PROJECT_VERSION})
set(ZOL_SDK_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(ZOL_SDK_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(ZOL_SDK_BINDIR ${CMAKE_INSTALL_BINDIR})
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zolproxy)
file(RELATIVE_PATH ZOL_SDK_CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${config_dir} ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH ZOL_SDK_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(path ZOL_SDK_CONFIG_TO_PREFIX ZOL_SDK_PC_TO_PREFIX)
  string(REGEX REPLACE "/$" "" ${path} "${${path}}")
endforeach()
# A 32-bit build from an ordinary shell: -DCMAKE_TOOLCHAIN_FILE=<prefix>/share/zolproxy/i386-linux.cmake
# is the tree's own toolchain file, and it also puts the SDK's prefix on the search path.
file(READ ${CMAKE_SOURCE_DIR}/cmake/i386-linux.cmake ZOL_SDK_TOOLCHAIN)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk/i386-linux.cmake.in ${CMAKE_BINARY_DIR}/sdk/i386-linux.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk/i386-linux.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/zolproxy COMPONENT sdk)

# Not tied to the consumer's pointer size: the targets bring -m32 along.
configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk/zolproxyConfig.cmake.in ${CMAKE_BINARY_DIR}/sdk/zolproxyConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/zolproxyConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/sdk/zolproxyConfig.cmake ${CMAKE_BINARY_DIR}/sdk/zolproxyConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT sdk)
# pkg-config files are written as they are installed: the prefix given to
# cmake --install decides whether the libraries sit in a directory the
# system searches anyway (no -rpath then) or in one of the user's own.
foreach(pc zolproxy zoldriver)
  install(CODE "set(ZOL_SDK_VERSION [[${ZOL_SDK_VERSION}]])
set(ZOL_SDK_LIBDIR [[${ZOL_SDK_LIBDIR}]])
set(ZOL_SDK_INCLUDEDIR [[${ZOL_SDK_INCLUDEDIR}]])
set(ZOL_SDK_PC_TO_PREFIX [[${ZOL_SDK_PC_TO_PREFIX}]])
set(ZOL_SDK_PC_GENERATED [[${CMAKE_BINARY_DIR}/sdk/installed/${pc}.pc]])
set(ZOL_SDK_PC_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/sdk/${pc}.pc.in]])
include([[${CMAKE_CURRENT_LIST_DIR}/sdk/pkgconfig.cmake]])" COMPONENT sdk)
endforeach()
