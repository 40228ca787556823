# Pooled prefetch of many channels: decoding of received blocks on an uncompression pool,
# the pool of transfer clients, and the descriptor's pool operations.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ArrivingBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CBlockData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTempArcChannel.cpp)
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CFerrydClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CFerrydManager.cpp)
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/CretrieveDescriptor_pool.cpp)
