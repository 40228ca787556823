# Fuzz targets of libRTFerryClient's pure parsers.
vdz_add_fuzzer(rt_udp_reassembly_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_reassembly/fuzz_udp_reassembly.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/udp_reassembly/corpus)
vdz_add_fuzzer(rt_tcp_framer_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_framer/fuzz_tcp_framer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/tcp_framer/corpus)
vdz_add_fuzzer(rt_ctrl_reply_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctrl_reply/fuzz_ctrl_reply.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/ctrl_reply/corpus)
vdz_add_fuzzer(rt_index_server_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/index_server/fuzz_index_server.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/index_server/corpus)
