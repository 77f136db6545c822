# The release: one version (project() in the top-level CMakeLists.txt), the
# strings the DLL's version resource carries and the version header.
# scripts/package builds the Windows zip and the host SDK's Debian packages
# (packaging/debian/).

set(ZOL_PRODUCT_NAME "zolproxy")
set(ZOL_DESCRIPTION "PluginManager in-process COM server: proxies to the plug-in driver")
set(ZOL_COMPANY "the zolproxy authors")
set(ZOL_COPYRIGHT "Copyright (C) 2026 the zolproxy authors (MIT licence)")

# #include <zolversion.h> (ZOL_VERSION, ZOL_VERSION_MAJOR/MINOR/PATCH):
# link the target zolversion.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolversion.h.in ${CMAKE_BINARY_DIR}/generated/include/zolversion.h @ONLY)
add_library(zolversion INTERFACE)
target_include_directories(zolversion INTERFACE ${CMAKE_BINARY_DIR}/generated/include)

if(WIN32)
  # The zip's README; the zip itself is put together by scripts/package.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-win32.txt.in ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  include(${CMAKE_SOURCE_DIR}/packaging/windows.cmake)
  return()
endif()

include(GNUInstallDirs)

# Install rules for the SDK until the tree has its own: they stand aside as soon
# as any other CMake file of the tree has an install() rule (or
# ZOL_SDK_INSTALL_RULES is set). Deferred so that every target exists.
function(zol_fallback_install_rules)
  if(ZOL_SDK_INSTALL_RULES)
    return()
  endif()
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*)
  set(files ${CMAKE_SOURCE_DIR}/CMakeLists.txt)
  foreach(entry IN LISTS entries)
    get_filename_component(base ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT base STREQUAL "build")
      file(GLOB_RECURSE more ${entry}/CMakeLists.txt ${entry}/*.cmake)
      list(APPEND files ${more})
    endif()
  endforeach()
  list(REMOVE_ITEM files ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  foreach(file IN LISTS files)
    file(STRINGS ${file} rules REGEX "^[ \t]*install[ \t]*\\(")
    if(rules)
      return()
    endif()
  endforeach()
  message(STATUS "zolproxy: packaging's own install rules for the SDK")
  install(TARGETS zolhost zolproxy zolctl
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include/zolproxy.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/include/zolhost DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zol_fallback_install_rules)
