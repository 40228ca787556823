# libRTFerryClient: data calls, messages and bindings of the RTC interface, the QRT interface
# and the camera image helpers.
list(APPEND VDZ_RT_OWN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTYuvKernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCamera.cpp
)
# The kernel's results must equal the plain rule bit for bit: no fused multiply-add.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/RTYuvKernel.cpp PROPERTIES
  COMPILE_OPTIONS "-ffp-contract=off")
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/RTFerryImage.h)
list(APPEND VDZ_RT_OWN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCmessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdescriptor_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCdata_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCbindings.cpp
)
list(APPEND VDZ_RT_OWN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QRTwire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRTclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRTdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRTbindings.cpp
)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/QRTFerryClient.h)
