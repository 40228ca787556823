# Own sources of libRTFerryClient: data ports, receive tasks, control port, descriptors.
list(APPEND VDZ_RT_OWN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTUdpAssembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTTcpFramer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCtrlReply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRTFerryDataPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRTFerryCtrlPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTSched.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCServerLookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTIndexServerText.cpp
)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/RTFerryClient.h)
