# Channel data: piece decoding and assembly over sub-shots and segments.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ChannelPieces.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_data.cpp)
list(APPEND VDZ_LIBS PkgConfig::MINIZIP ZLIB::ZLIB)
