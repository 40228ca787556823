# C interface: open and close, sites, versions, information and data calls, cleanup.
list(APPEND VDZ_SOURCES retrieve_open.cpp retrieve_data.cpp)
list(APPEND VDZ_LIBS PkgConfig::GRPCPP ZLIB::ZLIB)
