vdz_add_gtest(archive_zipshot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CZipShot_test.cpp)
vdz_add_gtest(archive_zipshot_nomount_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CZipShotNoMount_test.cpp)
vdz_add_gtest(archive_rawdeflate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RawDeflate_test.cpp)
