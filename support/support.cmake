# Shared support: parameter sets, logging, settings, sleep, thread pool.
list(APPEND VDZ_SOURCES
  NumberText.cpp
  CParam.cpp
  CParamSet.cpp
  CMLogging.cpp
  CClientEnvironment.cpp
  CSleep.cpp)
# Copies and frees of large buffers on helper threads.
list(APPEND VDZ_SOURCES LargeBuffers.cpp)
# The YUV 4:2:2 to RGB kernel of the exported image conversions and the real-time camera
# helpers.
list(APPEND VDZ_SOURCES yuv422.cpp)
# Public headers of the exported classes; CSleep.h, ThreadPool.h, NumberText.h and
# LargeBuffers.h stay internal.
list(APPEND VDZ_HEADERS
  CParam.h
  CParamSet.h
  CMLogging.h
  CClientEnvironment.h)
