# What the Windows zip carries beside the DLL, made in the Windows build:
#   package/zolproxy.tlb  the type library, widl's compilation of zolproxy.idl
#   package/zolproxy.lib  the import library an MSVC link resolves (llvm-dlltool)
# and the check that zolproxy.idl declares zolproxy.h's interfaces slot for
# slot (zolproxy_idl_layout). scripts/package puts the zip together.
# Without the tools (wine64-tools, llvm) the DLL still builds; the package
# does not.
set(ZOL_IDL ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include/zolproxy.idl)
set(ZOL_DEF ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/module/zolproxy.def)
find_program(ZOL_WIDL NAMES widl widl-stable PATHS /usr/lib/wine)
find_program(ZOL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
# The type library imports stdole2's, which only Wine's 64-bit half ships (a
# type library's own pointer size is set by -m32, not by the one it imports).
find_path(ZOL_STDOLE_DIR stdole2.tlb NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows)
set(package ${CMAKE_BINARY_DIR}/package)

if(ZOL_WIDL AND ZOL_STDOLE_DIR)
  set(header ${CMAKE_BINARY_DIR}/generated/idl/zolproxy_idl.h)
  add_custom_command(OUTPUT ${header} ${package}/zolproxy.tlb
                     COMMAND ${ZOL_WIDL} -m32 -h -o ${header} ${ZOL_IDL}
                     COMMAND ${ZOL_WIDL} -m32 -L ${ZOL_STDOLE_DIR} -t -o ${package}/zolproxy.tlb ${ZOL_IDL}
                     DEPENDS ${ZOL_IDL} COMMENT "widl: zolproxy.idl" VERBATIM)
  # Compiling it is the check: its static assertions compare the two tables.
  add_library(zolproxy_idl_layout OBJECT ${CMAKE_SOURCE_DIR}/packaging/windows/idl_layout.c ${header})
  target_include_directories(zolproxy_idl_layout PRIVATE ${CMAKE_BINARY_DIR}/generated/idl
                             ${CMAKE_SOURCE_DIR}/src/os/wincommon/proxy/native/include)
  add_custom_target(zolproxy_tlb ALL DEPENDS ${package}/zolproxy.tlb zolproxy_idl_layout)
else()
  message(STATUS "zolproxy: no widl (wine64-tools) or stdole2.tlb: no type library")
endif()

if(ZOL_DLLTOOL)
  # The DLL's own .def maps undecorated exports to stdcall names; an MSVC
  # client links the decorated name, so the import library is made from those
  # (-k: the DLL's import names stay undecorated). PRIVATE entries, the COM
  # entry points, stay out of it as they do for any COM server.
  file(STRINGS ${ZOL_DEF} lines)
  set(def "LIBRARY zolproxy.dll\nEXPORTS\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)(.*)$")
      string(APPEND def "    ${CMAKE_MATCH_1}${CMAKE_MATCH_2}\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/generated/zolproxy-msvc.def "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZOL_DEF})
  add_custom_command(OUTPUT ${package}/zolproxy.lib
                     COMMAND ${ZOL_DLLTOOL} -m i386 -d ${CMAKE_BINARY_DIR}/generated/zolproxy-msvc.def
                             -l ${package}/zolproxy.lib -k
                     DEPENDS ${CMAKE_BINARY_DIR}/generated/zolproxy-msvc.def COMMENT "llvm-dlltool: zolproxy.lib"
                     VERBATIM)
  add_custom_target(zolproxy_importlib ALL DEPENDS ${package}/zolproxy.lib)
else()
  message(STATUS "zolproxy: no llvm-dlltool: no MSVC import library")
endif()
