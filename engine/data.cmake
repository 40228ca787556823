# Channel data: piece decoding and assembly over sub-shots and segments.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ChannelPieces.cpp)
list(APPEND VDZ_LIBS PkgConfig::MINIZIP ZLIB::ZLIB)
