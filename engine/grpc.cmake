# The client library of the archive's gRPC data service, built from the .proto files and
# sources under grpc/ into an object library that voridevedoz links. Code is generated at
# build time with protoc and grpc_cpp_plugin.
find_program(VDZ_PROTOC protoc REQUIRED)
find_program(VDZ_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
pkg_check_modules(VDZ_PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
pkg_check_modules(VDZ_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

set(vdz_grpc_src ${CMAKE_CURRENT_SOURCE_DIR}/grpc)
set(vdz_grpc_gen ${CMAKE_CURRENT_BINARY_DIR}/grpc)
file(MAKE_DIRECTORY ${vdz_grpc_gen})
file(GLOB vdz_grpc_protos CONFIGURE_DEPENDS ${vdz_grpc_src}/*.proto)
file(GLOB vdz_grpc_sources CONFIGURE_DEPENDS ${vdz_grpc_src}/*.cpp)
list(SORT vdz_grpc_protos)
list(SORT vdz_grpc_sources)
set(vdz_grpc_generated "")
foreach(proto ${vdz_grpc_protos})
  get_filename_component(base ${proto} NAME_WE)
  set(outs ${vdz_grpc_gen}/${base}.pb.cc ${vdz_grpc_gen}/${base}.pb.h
    ${vdz_grpc_gen}/${base}.grpc.pb.cc ${vdz_grpc_gen}/${base}.grpc.pb.h)
  add_custom_command(OUTPUT ${outs}
    COMMAND ${VDZ_PROTOC} --proto_path=${vdz_grpc_src} --cpp_out=${vdz_grpc_gen}
      --grpc_out=${vdz_grpc_gen} --plugin=protoc-gen-grpc=${VDZ_GRPC_CPP_PLUGIN} ${proto}
    DEPENDS ${proto} VERBATIM)
  list(APPEND vdz_grpc_generated ${vdz_grpc_gen}/${base}.pb.cc ${vdz_grpc_gen}/${base}.grpc.pb.cc)
endforeach()
# Generated code is not ours to keep warning-free.
set_source_files_properties(${vdz_grpc_generated} PROPERTIES COMPILE_OPTIONS "-w")

add_library(vdz_quorix OBJECT ${vdz_grpc_generated} ${vdz_grpc_sources})
target_compile_definitions(vdz_quorix PRIVATE VDZ_BUILDING_VORIDEVEDOZ=1)
target_include_directories(vdz_quorix PUBLIC ${vdz_grpc_src} ${vdz_grpc_gen}
  ${CMAKE_SOURCE_DIR}/support ${CMAKE_SOURCE_DIR}/database)
target_link_libraries(vdz_quorix PUBLIC PkgConfig::GRPCPP PkgConfig::VDZ_PROTOBUF
  PkgConfig::VDZ_LIBCRYPTO Threads::Threads)
list(APPEND VDZ_LIBS vdz_quorix)
