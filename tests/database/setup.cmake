# Insert rows, and the writes, queues and grants of the index client (own database
# index_w of tests/database/sql/20-index-writes.sql, so other tests' rows stay untouched).
vdz_add_gtest(db_insert_row_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMiscData_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRangeTable_test.cpp)
vdz_add_gtest(db_index_write_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_write_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_queue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_grant_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_setup_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_setup_client_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_client_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_setup_list_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_list_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_setup_reg_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSetupDBComm_reg_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
