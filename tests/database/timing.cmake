# Timing and metadata reads of the index client on the fixture shot of 30-timing.sql.
vdz_add_gtest(db_timing_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_timing_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
