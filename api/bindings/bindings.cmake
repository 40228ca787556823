# Bindings for IDL, PV-WAVE and Fortran over the C interface; element converters, release
# functions and the type and text helpers.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bind_retrieve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_fortran.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_channel_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_timing_modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_helpers.cpp)
# The file suffix helper reads the shot archive class, whose header includes minizip.
list(APPEND VDZ_LIBS PkgConfig::MINIZIP)
# The interfaces of the Fortran bindings as a module source, installed beside the headers:
# a Fortran program compiles it with its own sources (module files are the compiler's own).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/voridevedoz.f90
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/voridevedoz)
