# Insert rows, the write pattern shared by the database clients, the registration,
# queue and grant methods of the index client.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CMiscData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_grant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_reg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSetupItems.cpp)
list(APPEND VDZ_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/CMiscData.h
  ${CMAKE_CURRENT_LIST_DIR}/CRangeTable.h
  ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm.h
  ${CMAKE_CURRENT_LIST_DIR}/CSetupItems.h)
