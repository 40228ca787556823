# Build helpers shared by every module of the tree.
#
# Modules add their code as object libraries with vdz_module(); the deliverables and the
# static test libraries are assembled from them in vdz_add_libraries(). Tests, fuzzers and
# benchmarks are declared with vdz_add_gtest(), vdz_add_fuzzer() and vdz_add_bench(); the
# last two also land in list files that scripts/test walks.

set(VDZ_FUZZ_LIST "${CMAKE_BINARY_DIR}/fuzzers.txt")
set(VDZ_BENCH_LIST "${CMAKE_BINARY_DIR}/benches.txt")

function(vdz_reset_lists)
  file(WRITE "${VDZ_FUZZ_LIST}" "")
  file(WRITE "${VDZ_BENCH_LIST}" "")
  set_property(GLOBAL PROPERTY VDZ_OBJECT_LIBS "")
  set_property(GLOBAL PROPERTY VDZ_LINK_LIBS "")
  set_property(GLOBAL PROPERTY VDZ_RT_SOURCES "")
  set_property(GLOBAL PROPERTY VDZ_RT_LINK_LIBS "")
  set_property(GLOBAL PROPERTY VDZ_INCLUDE_DIRS "")
  set_property(GLOBAL PROPERTY VDZ_PUBLIC_HEADERS "")
  set_property(GLOBAL PROPERTY VDZ_RT_PUBLIC_HEADERS "")
endfunction()

# _vdz_header_dirs(<out> <folder>)
#   The folder and each folder below it that holds headers: a module's include folders.
function(_vdz_header_dirs out dir)
  file(GLOB_RECURSE hs CONFIGURE_DEPENDS "${dir}/*.h")
  set(dirs "${dir}")
  foreach(h ${hs})
    get_filename_component(d "${h}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# vdz_module_parts()
#   Includes the module's part files (*.cmake in the module folder and below, in path
#   order); each appends to VDZ_SOURCES, VDZ_HEADERS (installed) and VDZ_LIBS. A macro, so
#   that what the parts set stays in the module's scope.
macro(vdz_module_parts)
  set(VDZ_SOURCES "")
  set(VDZ_HEADERS "")
  set(VDZ_LIBS "")
  file(GLOB_RECURSE vdz_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT vdz_parts)
  foreach(p ${vdz_parts})
    include(${p})
  endforeach()
endmacro()

# vdz_module(<name> [USES <module>...] SOURCES ... [LIBS ...] [HEADERS ...])
#   An object library vdz_<name> built into voridevedoz. Its sources see the include folders
#   of this module and of the modules named in USES (the modules it builds on) and no
#   others, so an include that runs the wrong way fails to compile. HEADERS are installed
#   under include/voridevedoz/.
function(vdz_module name)
  cmake_parse_arguments(A "" "" "USES;SOURCES;LIBS;HEADERS" ${ARGN})
  _vdz_header_dirs(dirs "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY VDZ_DIRS_${name} ${dirs})
  set_property(GLOBAL PROPERTY VDZ_USES_${name} ${A_USES})
  set_property(GLOBAL APPEND PROPERTY VDZ_INCLUDE_DIRS ${dirs})
  foreach(h ${A_HEADERS})
    get_filename_component(abs "${h}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VDZ_PUBLIC_HEADERS "${abs}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VDZ_LINK_LIBS ${A_LIBS})
  if(A_SOURCES)
    add_library(vdz_${name} OBJECT ${A_SOURCES})
    target_compile_definitions(vdz_${name} PRIVATE VDZ_BUILDING_VORIDEVEDOZ=1
      VDZ_DEFAULT_INI_PATH="${VDZ_DEFAULT_INI_PATH}" VDZ_INI_FROM_LIBDIR="${VDZ_INI_FROM_LIBDIR}")
    target_link_libraries(vdz_${name} PUBLIC ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY VDZ_OBJECT_LIBS vdz_${name})
    set_property(GLOBAL APPEND PROPERTY VDZ_MODULES ${name})
  endif()
endfunction()

# vdz_rt_sources([USES <module>...] SOURCES ... [LIBS ...])
#   Sources compiled into libRTFerryClient (own copies: nothing of them is exported). They
#   see the include folders of the calling folder and of the modules named in USES.
function(vdz_rt_sources)
  cmake_parse_arguments(A "" "" "USES;SOURCES;LIBS" ${ARGN})
  foreach(s ${A_SOURCES})
    get_filename_component(abs "${s}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VDZ_RT_SOURCES "${abs}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VDZ_RT_LINK_LIBS ${A_LIBS})
  _vdz_header_dirs(dirs "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY VDZ_DIRS_RT ${dirs})
  set_property(GLOBAL PROPERTY VDZ_USES_RT ${A_USES})
  set_property(GLOBAL APPEND PROPERTY VDZ_INCLUDE_DIRS ${dirs})
endfunction()

# vdz_rt_headers(files...)
#   Headers of libRTFerryClient installed beside those of voridevedoz.
function(vdz_rt_headers)
  foreach(h ${ARGN})
    get_filename_component(abs "${h}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VDZ_RT_PUBLIC_HEADERS "${abs}")
  endforeach()
endfunction()

# Tests, fuzzers and benchmarks see the include folders of every module.
function(_vdz_include_all target)
  get_property(dirs GLOBAL PROPERTY VDZ_INCLUDE_DIRS)
  target_include_directories(${target} PUBLIC ${dirs} ${CMAKE_BINARY_DIR}/generated)
endfunction()

# A module's target sees its own include folders and those of the modules it uses.
function(_vdz_include_layer target name)
  get_property(dirs GLOBAL PROPERTY VDZ_DIRS_${name})
  get_property(uses GLOBAL PROPERTY VDZ_USES_${name})
  foreach(u ${uses})
    get_property(known GLOBAL PROPERTY VDZ_DIRS_${u} SET)
    if(NOT known)
      message(FATAL_ERROR "${target} uses ${u}, which is no module")
    endif()
    get_property(udirs GLOBAL PROPERTY VDZ_DIRS_${u})
    list(APPEND dirs ${udirs})
  endforeach()
  target_include_directories(${target} PRIVATE ${dirs} ${CMAKE_BINARY_DIR}/generated)
endfunction()

# Concatenates the export fragments (*<lib>.exports in a module folder or below, e.g.
# support/voridevedoz.exports or engine/ferryd.voridevedoz.exports: lines of a version-script
# global list) into one version script ending in "local: *;". libstdc++ instantiations are
# default-visible, so the script, not the visibility flags alone, fixes what is exported.
function(_vdz_version_script out libname)
  set(body "")
  foreach(m support archive JPEG_LS database engine api realtime)
    file(GLOB_RECURSE frags CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${m}/*${libname}.exports")
    list(SORT frags)
    foreach(f ${frags})
      file(READ "${f}" part)
      string(APPEND body "${part}\n")
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
    endforeach()
  endforeach()
  string(STRIP "${body}" stripped)
  if(stripped STREQUAL "")
    file(WRITE "${out}" "{\n  local: *;\n};\n")
  else()
    file(WRITE "${out}" "{\n  global:\n${body}\n  local: *;\n};\n")
  endif()
endfunction()

function(vdz_add_libraries)
  get_property(objlibs GLOBAL PROPERTY VDZ_OBJECT_LIBS)
  get_property(modules GLOBAL PROPERTY VDZ_MODULES)
  get_property(links GLOBAL PROPERTY VDZ_LINK_LIBS)
  get_property(headers GLOBAL PROPERTY VDZ_PUBLIC_HEADERS)
  list(REMOVE_DUPLICATES links)
  foreach(m ${modules})
    _vdz_include_layer(vdz_${m} ${m})
  endforeach()

  set(objs "")
  foreach(o ${objlibs})
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  if(NOT objs)
    set(empty "${CMAKE_BINARY_DIR}/generated/empty.cpp")
    file(WRITE "${empty}" "")
    set(objs "${empty}")
  endif()

  _vdz_version_script("${CMAKE_BINARY_DIR}/generated/voridevedoz.map" voridevedoz)
  add_library(voridevedoz SHARED ${objs})
  set_target_properties(voridevedoz PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS "${CMAKE_BINARY_DIR}/generated/voridevedoz.map")
  target_link_libraries(voridevedoz PRIVATE ${links} ZLIB::ZLIB PkgConfig::MINIZIP
    PkgConfig::LIBPQ PkgConfig::GRPCPP Threads::Threads)
  # Once loaded the library stays resident: the descriptors of its generated message code
  # register in the protobuf library, which stays loaded, and would register a second time
  # when a program unloads and loads it again.
  target_link_options(voridevedoz PRIVATE
    "-Wl,--version-script=${CMAKE_BINARY_DIR}/generated/voridevedoz.map" "-Wl,-z,nodelete")
  if(NOT VDZ_SANITIZE)
    target_link_options(voridevedoz PRIVATE "-Wl,-z,defs")
  endif()

  # The same objects as a static library for the unit tests: the shared library hides
  # every symbol that is not exported.
  add_library(vdz_testlib STATIC EXCLUDE_FROM_ALL ${objs})
  target_link_libraries(vdz_testlib PUBLIC ${links} ZLIB::ZLIB PkgConfig::MINIZIP
    PkgConfig::LIBPQ PkgConfig::GRPCPP Threads::Threads)
  _vdz_include_all(vdz_testlib)

  # libRTFerryClient: its own copies of the shared support and database code, compiled
  # without the export macro. It defines everything it calls (has_cap_sys_nice too, which a
  # loading program may define in its place), so it links with -z defs like voridevedoz.
  get_property(rtsrc GLOBAL PROPERTY VDZ_RT_SOURCES)
  get_property(rtlinks GLOBAL PROPERTY VDZ_RT_LINK_LIBS)
  if(NOT rtsrc)
    set(rtsrc "${CMAKE_BINARY_DIR}/generated/empty_rt.cpp")
    file(WRITE "${rtsrc}" "")
  endif()
  add_library(vdz_rt_objects OBJECT ${rtsrc})
  target_compile_definitions(vdz_rt_objects PRIVATE VDZ_BUILDING_RTFERRYCLIENT=1
    VDZ_DEFAULT_INI_PATH="${VDZ_DEFAULT_INI_PATH}" VDZ_INI_FROM_LIBDIR="${VDZ_INI_FROM_LIBDIR}")
  target_link_libraries(vdz_rt_objects PUBLIC ${rtlinks} PkgConfig::LIBPQ Threads::Threads)
  _vdz_include_layer(vdz_rt_objects RT)

  _vdz_version_script("${CMAKE_BINARY_DIR}/generated/RTFerryClient.map" RTFerryClient)
  add_library(RTFerryClient SHARED $<TARGET_OBJECTS:vdz_rt_objects>)
  set_target_properties(RTFerryClient PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS "${CMAKE_BINARY_DIR}/generated/RTFerryClient.map")
  target_link_libraries(RTFerryClient PRIVATE ${rtlinks} PkgConfig::LIBPQ Threads::Threads)
  target_link_options(RTFerryClient PRIVATE
    "-Wl,--version-script=${CMAKE_BINARY_DIR}/generated/RTFerryClient.map")
  if(NOT VDZ_SANITIZE)
    target_link_options(RTFerryClient PRIVATE "-Wl,-z,defs")
  endif()

  add_library(rt_testlib STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:vdz_rt_objects>)
  target_link_libraries(rt_testlib PUBLIC ${rtlinks} PkgConfig::LIBPQ Threads::Threads)
  _vdz_include_all(rt_testlib)

  _vdz_install(headers)
endfunction()

# Installs the libraries, their headers, the settings file, the pkg-config files and the
# CMake package (voridevedoz::voridevedoz and voridevedoz::RTFerryClient).
function(_vdz_install headers_var)
  set(headers ${${headers_var}})
  set(incdir ${CMAKE_INSTALL_INCLUDEDIR}/voridevedoz)
  foreach(t voridevedoz RTFerryClient)
    target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${incdir}>)
  endforeach()
  install(TARGETS voridevedoz RTFerryClient EXPORT voridevedozTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  get_property(rt_headers GLOBAL PROPERTY VDZ_RT_PUBLIC_HEADERS)
  install(FILES ${headers} ${rt_headers} DESTINATION ${incdir})
  # Which library declares what each installed header declares: the abi test links the
  # declarations of each header against its own library.
  set(list "")
  foreach(h ${headers})
    get_filename_component(n "${h}" NAME)
    string(APPEND list "voridevedoz ${n}\n")
  endforeach()
  foreach(h ${rt_headers})
    get_filename_component(n "${h}" NAME)
    string(APPEND list "RTFerryClient ${n}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/installed_headers.txt "${list}")
  set(pkgdir ${CMAKE_INSTALL_LIBDIR}/cmake/voridevedoz)
  install(EXPORT voridevedozTargets NAMESPACE voridevedoz:: DESTINATION ${pkgdir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/voridevedozConfig.cmake.in
    ${CMAKE_BINARY_DIR}/voridevedozConfig.cmake INSTALL_DESTINATION ${pkgdir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/voridevedozConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/voridevedozConfig.cmake
    ${CMAKE_BINARY_DIR}/voridevedozConfigVersion.cmake DESTINATION ${pkgdir})
  file(RELATIVE_PATH VDZ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" VDZ_PC_TO_PREFIX "${VDZ_PC_TO_PREFIX}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/voridevedoz.pc.in
    ${CMAKE_BINARY_DIR}/voridevedoz.pc @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/libRTFerryClient.pc.in
    ${CMAKE_BINARY_DIR}/libRTFerryClient.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/voridevedoz.pc ${CMAKE_BINARY_DIR}/libRTFerryClient.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(FILES ${CMAKE_SOURCE_DIR}/etc/client.ini
    DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/voridevedoz)
endfunction()

# vdz_add_gtest(<name> SOURCES ... [LIBS ...] [PG] [RT] [ENV k=v ...] [TIMEOUT s] [SHARDS n])
#   A GoogleTest program run as one CTest test. RT links the real-time client's objects in
#   place of voridevedoz's. PG makes the test use the shared PostgreSQL fixture. SHARDS runs
#   it as n CTest tests (<name>.0 to <name>.n-1), each a GoogleTest shard of its tests, so
#   that a long table split into tests runs side by side.
function(vdz_add_gtest name)
  cmake_parse_arguments(A "PG;RT" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV" ${ARGN})
  if(VDZ_TSAN AND name IN_LIST VDZ_TSAN_SKIP_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_RT)
    target_link_libraries(${name} PRIVATE rt_testlib)
  else()
    target_link_libraries(${name} PRIVATE vdz_testlib)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE VDZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VDZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env ${A_ENV})
  if(A_PG)
    list(APPEND env "VDZ_PG_STATE=${CMAKE_BINARY_DIR}/pg/state" "VDZ_PG_HOST=${VDZ_PG_HOST}")
  endif()
  set(timeout 300)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  set(tests ${name})
  if(A_SHARDS)
    set(tests)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      list(APPEND tests ${name}.${i})
      set(shard_env_${i} "GTEST_TOTAL_SHARDS=${A_SHARDS}" "GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
  set(i 0)
  foreach(test IN LISTS tests)
    add_test(NAME ${test} COMMAND ${name})
    set(test_env ${env} ${shard_env_${i}})
    if(test_env)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${test_env}")
    endif()
    if(A_PG)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED pg RESOURCE_LOCK pg_database)
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# vdz_add_fuzzer(<name> SOURCES ... [LIBS ...] [RT] CORPUS <dir>)
#   A libFuzzer target; scripts/test runs it for a bounded time from its seed corpus.
function(vdz_add_fuzzer name)
  cmake_parse_arguments(A "RT" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_RT)
    target_link_libraries(${name} PRIVATE rt_testlib ${A_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vdz_testlib ${A_LIBS})
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  get_filename_component(corpus "${A_CORPUS}" ABSOLUTE)
  file(APPEND "${VDZ_FUZZ_LIST}" "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${corpus}\n")
endfunction()

# vdz_add_bench(<name> SOURCES ... [LIBS ...] [RT] [ARGS ...])
#   A Google Benchmark program; scripts/test runs it once, short, and prints its ratios.
function(vdz_add_bench name)
  cmake_parse_arguments(A "RT" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_RT)
    target_link_libraries(${name} PRIVATE rt_testlib)
  else()
    target_link_libraries(${name} PRIVATE vdz_testlib)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/common)
  string(REPLACE ";" " " args "${A_ARGS}")
  file(APPEND "${VDZ_BENCH_LIST}" "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${args}\n")
endfunction()
