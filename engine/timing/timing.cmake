# Timing-system calls: link queries, sampling cycle, sample 0, time axes, channel timing
# texts derived from parameter sets.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DTScore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSaxis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSentry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSchTimeParams.cpp)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/DTSretrieve.h)
# The V2 halves use the gRPC data client.
list(APPEND VDZ_LIBS vdz_quorix)
