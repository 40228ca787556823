# One request layer shared by the descriptor and the pool's transfer clients.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ferryd_requests.cpp)
