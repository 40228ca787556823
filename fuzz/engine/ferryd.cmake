# Byte scanners of the transfer-server line protocol.
foreach(t ferryd_reply_header ferryd_data_header ferryd_command_split ferryd_ack)
  vdz_add_fuzzer(${t} SOURCES ${t}/fuzz.cpp CORPUS ${t}/corpus)
endforeach()
