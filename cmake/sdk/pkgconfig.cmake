# Run by cmake --install: writes one pkg-config file for the prefix being
# installed to. Libraries in a directory the dynamic loader searches anyway
# get no -rpath (a .deb, /usr/local); any other prefix keeps one, so that a
# client built with pkg-config runs without LD_LIBRARY_PATH.
set(libdir "${CMAKE_INSTALL_PREFIX}/${ZOL_SDK_LIBDIR}")
string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "" OR prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  set(ZOL_SDK_PC_RPATH "")
else()
  set(ZOL_SDK_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file("${ZOL_SDK_PC_TEMPLATE}" "${ZOL_SDK_PC_GENERATED}" @ONLY)
file(INSTALL "${ZOL_SDK_PC_GENERATED}" DESTINATION "${libdir}/pkgconfig")  # DESTDIR is prepended there
