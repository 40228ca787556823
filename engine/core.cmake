# Retrieval engine core: the descriptor (registry, server choice, location lookup and
# connection, requests, shot and channel metadata), its location cursor and the typed
# shot and channel information. The gRPC data client is grpc.cmake's.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/CshotIndexCtrl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CarcShotInfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CarcChInfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_location.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_request.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_info.cpp)
