# Archive data model (channels, frames, segments), zip shot archives on minizip, and the
# one-shot inflate of whole pieces (zlib streams on libdeflate, raw deflate under zlib's rules).
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ArcBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CArcData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CArcDataRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CArcSamples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CFrameSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSegSamplesSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CZipShot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CZipShotParams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CZipShotRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CZipShotWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InflateCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JlsEncoderSeam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OneShotInflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawDeflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipFileIO.cpp)
list(APPEND VDZ_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/ArcBlock.h
  ${CMAKE_CURRENT_LIST_DIR}/CArcData.h
  ${CMAKE_CURRENT_LIST_DIR}/CArcSamples.h
  ${CMAKE_CURRENT_LIST_DIR}/CFrameSet.h
  ${CMAKE_CURRENT_LIST_DIR}/CSegSamplesSet.h
  ${CMAKE_CURRENT_LIST_DIR}/CZipShot.h)
list(APPEND VDZ_LIBS PkgConfig::MINIZIP ZLIB::ZLIB PkgConfig::LIBDEFLATE)
