# The demo folder collects the demo programs of every module from its own part files.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/demo)
