vdz_add_gtest(archive_zipshot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CZipShot_test.cpp)
vdz_add_gtest(archive_zipshot_nomount_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CZipShotNoMount_test.cpp)
vdz_add_gtest(archive_rawdeflate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RawDeflate_test.cpp)
vdz_add_gtest(archive_arcdata_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CArcData_test.cpp)
# Needs the sample shot library of tests/tools, python3 and unzip.
vdz_add_gtest(archive_external_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExternalChecks_test.cpp
  LIBS vdz_sample_shot)
# The one-shot inflate against zlib's own calls over one table of inputs and rooms.
vdz_add_gtest(archive_oneshot_inflate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OneShotInflate_test.cpp)
# A zip archive of many entries opens in a few reads of the file.
vdz_add_gtest(archive_zip_directory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipDirectoryRead_test.cpp)
