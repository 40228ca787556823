# C interface: open and close, sites, versions, information and data calls, cleanup.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_data.cpp)
list(APPEND VDZ_LIBS PkgConfig::GRPCPP ZLIB::ZLIB)
