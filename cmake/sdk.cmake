# The host SDK: what `cmake --install` puts down for client developers (the
# public header, the host layer and its headers, the library, the reference
# driver module and its C header, zolctl and its replay module, a CMake package
# and pkg-config files), and the same imported names in the tree itself, so
# that examples/ builds alike in both.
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

# zolctl finds the library and the driver modules from where it runs.
file(RELATIVE_PATH ZOL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
target_compile_definitions(zolctl PRIVATE ZOLCTL_LIBDIR="${ZOL_BIN_TO_LIB}")
set_target_properties(zolctl PROPERTIES INSTALL_RPATH "$ORIGIN/${ZOL_BIN_TO_LIB}")
set_target_properties(zolproxy zolrefdriver zolreplay PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zolctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zolhost zolproxy zolrefdriver zolreplay LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include/zolproxy.h
              ${CMAKE_SOURCE_DIR}/driver/host/include/zoldriver.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/host/include/zolhost/win32.h ${CMAKE_SOURCE_DIR}/host/include/zolhost/zolhost.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zolhost)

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
# Not tied to the consumer's pointer size: the targets bring -m32 along.
configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk/zolproxyConfig.cmake.in ${CMAKE_BINARY_DIR}/sdk/zolproxyConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/zolproxyConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/sdk/zolproxyConfig.cmake ${CMAKE_BINARY_DIR}/sdk/zolproxyConfigVersion.cmake
        DESTINATION ${config_dir})
foreach(pc zolproxy zoldriver)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk/${pc}.pc.in ${CMAKE_BINARY_DIR}/sdk/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
