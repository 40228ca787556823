# The timing calls on V2 from many threads at once, beside releases of the shared client.
vdz_add_gtest(DTSv2_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSv2_threads_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 300)
