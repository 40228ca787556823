# Transfer-server line protocol: the connection class (both roles) and its byte scanners.
list(APPEND VDZ_SOURCES CFerrydComm.cpp ferryd_wire.cpp)
list(APPEND VDZ_HEADERS CFerrydComm.h)
