# Image frames: attributes and decoded frames of a channel.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/CretrieveDescriptor_frame.cpp)
