# The demo shot's locations read from the index database through CIndexDBComm, through
# the installed interface of voridevedoz.
add_executable(vdz_database_demo ${CMAKE_CURRENT_LIST_DIR}/database_demo.cpp)
target_link_libraries(vdz_database_demo PRIVATE voridevedoz)
target_include_directories(vdz_database_demo PRIVATE ${CMAKE_SOURCE_DIR}/support
  ${CMAKE_SOURCE_DIR}/database)
