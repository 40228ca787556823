# Timing and metadata reads of the index database client.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_timing.cpp)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/CDMODHostInfo.h)
