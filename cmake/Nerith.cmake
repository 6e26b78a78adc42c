# Helpers shared by every folder of the tree.
#
# A folder's library or test is named after its path relative to the
# repository root, with "/" and "-" turned into "_": platform/cli becomes
# platform_cli, tests/platform/cli becomes tests_platform_cli.

# Precompiled common headers: the standard headers and the platform headers
# that most units include are parsed once per build, not once per unit
# (parsing them is most of the cost of a small unit). Library, program and
# generated units share one; tests share one that adds GoogleTest. Turn off
# with -DNERITH_PCH=OFF.
option(NERITH_PCH "Precompile the common headers once for the whole tree" ON)
set(NERITH_PCH_HEADERS
  <algorithm> <any> <chrono> <cstdint> <cstdlib> <cstring> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <utility> <vector> <fmt/format.h>
  ${PROJECT_SOURCE_DIR}/platform/errors/error.h
  ${PROJECT_SOURCE_DIR}/platform/json/json.h
  ${PROJECT_SOURCE_DIR}/platform/logging/logger.h
  ${PROJECT_SOURCE_DIR}/platform/openapi/model.h)

function(nerith_pch_target name)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(${name} PRIVATE fmt::fmt ${ARGN})
  target_precompile_headers(${name} PRIVATE ${NERITH_PCH_HEADERS} ${NERITH_PCH_EXTRA})
endfunction()

# nerith_use_pch(target [TEST]): the target's units start from the shared
# precompiled headers.
function(nerith_use_pch target)
  if(NOT NERITH_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "TEST")
    if(NOT TARGET nerith_test_pch)
      set(NERITH_PCH_EXTRA <gtest/gtest.h>)
      nerith_pch_target(nerith_test_pch GTest::gtest)
      target_compile_options(nerith_test_pch PRIVATE -O1)
    endif()
    target_precompile_headers(${target} REUSE_FROM nerith_test_pch)
  else()
    if(NOT TARGET nerith_pch)
      nerith_pch_target(nerith_pch)
    endif()
    target_precompile_headers(${target} REUSE_FROM nerith_pch)
  endif()
endfunction()

function(nerith_unit_name out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  string(REPLACE "-" "_" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# nerith_library(SOURCES a.cc b.cc DEPS other_lib ...)
# A header-only folder passes no SOURCES and gets an INTERFACE library.
function(nerith_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(A_NAME)
    set(name ${A_NAME})
  else()
    nerith_unit_name(name)
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    nerith_use_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set(NERITH_LAST_UNIT ${name} PARENT_SCOPE)
endfunction()

# nerith_test(SOURCES a_test.cc DEPS lib ... [LABELS l] [TIMEOUT s])
# One GoogleTest executable per test folder; each test case becomes a ctest entry
# when ctest runs (not at build time, which keeps the build lean).
function(nerith_test)
  if(NOT NERITH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(A_NAME)
    set(name ${A_NAME})
  else()
    nerith_unit_name(name)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  # Test code compiles at -O1, as generated code does: what it checks is the
  # libraries, built at the tree's level, and at -O2 it costs about a
  # quarter more of a build that is a third tests.
  target_compile_options(${name} PRIVATE -O1)
  nerith_use_pch(${name} TEST)
  target_compile_definitions(${name} PRIVATE
    NERITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NERITH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# Adds every leaf folder holding a CMakeLists.txt, in a stable order.
# Target references between folders resolve at generation time, so the order
# of folders does not matter.
function(nerith_add_all_units)
  file(GLOB_RECURSE lists RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(f IN LISTS lists)
    if(f MATCHES "^(build|\\.git|third_party)[/-]" OR f MATCHES "/\\.")
      continue()
    endif()
    get_filename_component(dir "${f}" DIRECTORY)
    if(NOT NERITH_BUILD_TESTS AND (dir MATCHES "^tests(/|$)" OR dir MATCHES "^bench(/|$)"))
      continue()
    endif()
    add_subdirectory("${dir}")
  endforeach()
endfunction()

# nerith_api_models(NAMESPACE ns [USES_MODELS] [SOURCES extra.cc ...] [DEPS lib ...])
# A module of API models: the model descriptions (*.yaml) of the calling folder
# turned by tools/apigen into <gen>/<folder>/<name>.{h,cc}, init.{h,cc} and
# models.h, built as the folder's library at the models' optimisation level.
# USES_MODELS: its records may hold the records and types of ostapi/models
# (the body records of a client package, say), and it links that library.
function(nerith_api_models)
  cmake_parse_arguments(A "USES_MODELS" "NAMESPACE" "SOURCES;DEPS" ${ARGN})
  file(GLOB descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
  list(SORT descriptions)
  set(uses_args)
  set(uses_deps)
  if(A_USES_MODELS)
    file(GLOB uses_deps CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ostapi/models/*.yaml)
    set(uses_args --uses ${PROJECT_SOURCE_DIR}/ostapi/models nerith::models)
    list(APPEND A_DEPS ostapi_models)
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(gen_dir ${PROJECT_BINARY_DIR}/gen/${rel})
  set(gen_sources ${gen_dir}/init.cc)
  set(gen_outputs ${gen_dir}/init.cc ${gen_dir}/init.h ${gen_dir}/models.h ${gen_dir}/catalog.cc)
  foreach(d IN LISTS descriptions)
    get_filename_component(n ${d} NAME_WE)
    list(APPEND gen_sources ${gen_dir}/${n}.cc)
    list(APPEND gen_outputs ${gen_dir}/${n}.cc ${gen_dir}/${n}.h)
  endforeach()
  add_custom_command(
    OUTPUT ${gen_outputs}
    COMMAND apigen --out ${gen_dir} --namespace ${A_NAMESPACE} --include-dir ${rel} ${uses_args} ${descriptions}
    DEPENDS apigen ${descriptions} ${uses_deps}
    COMMENT "Generating the API models of ${rel}"
    VERBATIM)
  # The generated sources hold tables and the value operations of each struct;
  # the work of reading, writing and checking is in platform/openapi. A lighter
  # optimisation level keeps their build time down (see bench/models).
  set_source_files_properties(${gen_sources} PROPERTIES COMPILE_OPTIONS "-O1")
  nerith_library(SOURCES ${A_SOURCES} ${gen_sources} DEPS platform_openapi platform_json platform_errors ${A_DEPS})
  # <library>_catalog: every record model's descriptor, for the model sweep of
  # the tests; never linked into the program.
  if(NERITH_BUILD_TESTS)
    set_source_files_properties(${gen_dir}/catalog.cc PROPERTIES COMPILE_OPTIONS "-O1")
    add_library(${NERITH_LAST_UNIT}_catalog STATIC EXCLUDE_FROM_ALL ${gen_dir}/catalog.cc)
    target_link_libraries(${NERITH_LAST_UNIT}_catalog PUBLIC ${NERITH_LAST_UNIT})
  endif()
  set(NERITH_LAST_UNIT ${NERITH_LAST_UNIT} PARENT_SCOPE)
endfunction()

# nerith_api_client(NAMESPACE ns TITLE "cluster")
# A client of the management API: the operation descriptions (*.yaml) of the
# calling folder turned by tools/apigen into <gen>/<folder>/<name>.{h,cc} (the
# records and operations of each description file, one unit each),
# v1_client.{h,cc} (the small header callers include: forward declarations
# and the client interface) and operations.h (includes every record header),
# built as the folder's library at the models' optimisation level.
function(nerith_api_client)
  cmake_parse_arguments(A "" "NAMESPACE;TITLE" "" ${ARGN})
  file(GLOB descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
  list(SORT descriptions)
  file(GLOB model_descriptions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ostapi/models/*.yaml)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(gen_dir ${PROJECT_BINARY_DIR}/gen/${rel})
  set(gen_sources ${gen_dir}/v1_client.cc)
  set(gen_outputs ${gen_dir}/v1_client.h ${gen_dir}/v1_client_impl.h ${gen_dir}/v1_client.cc ${gen_dir}/operations.h
    ${gen_dir}/sweep.cc)
  set(sweep_sources ${gen_dir}/sweep.cc)
  foreach(d IN LISTS descriptions)
    get_filename_component(n ${d} NAME_WE)
    list(APPEND gen_sources ${gen_dir}/${n}.cc)
    list(APPEND sweep_sources ${gen_dir}/${n}_sweep.cc)
    list(APPEND gen_outputs ${gen_dir}/${n}.cc ${gen_dir}/${n}.h ${gen_dir}/${n}_sweep.cc)
  endforeach()
  # Body records of the client package itself (bodies/*.yaml, a model module
  # in the client's namespace, see bodies/CMakeLists.txt).
  set(bodies_args)
  set(bodies_deps)
  set(bodies_lib)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bodies/CMakeLists.txt)
    file(GLOB bodies_deps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bodies/*.yaml)
    set(bodies_args --bodies ${CMAKE_CURRENT_SOURCE_DIR}/bodies ${rel}/bodies)
    nerith_unit_name(unit)
    set(bodies_lib ${unit}_bodies)
  endif()
  add_custom_command(
    OUTPUT ${gen_outputs}
    COMMAND apigen --operations --out ${gen_dir} --namespace ${A_NAMESPACE} --name v1_client
            --models ${PROJECT_SOURCE_DIR}/ostapi/models ${bodies_args} ${descriptions}
    DEPENDS apigen ${descriptions} ${model_descriptions} ${bodies_deps}
    COMMENT "Generating the ${A_TITLE} client"
    VERBATIM)
  # Generated operation code compiles at the models' optimisation level.
  set_source_files_properties(${gen_sources} PROPERTIES COMPILE_OPTIONS "-O1")
  nerith_library(SOURCES ${gen_sources} DEPS ostapi_apiutil_transport ostapi_models platform_openapi
    platform_logging ${bodies_lib})
  # <library>_sweep: the operation sweep's table (tests/ostapi/sweep); never
  # linked into the program.
  if(NERITH_BUILD_TESTS)
    set_source_files_properties(${sweep_sources} PROPERTIES COMPILE_OPTIONS "-O1")
    add_library(${NERITH_LAST_UNIT}_sweep STATIC EXCLUDE_FROM_ALL ${sweep_sources})
    target_link_libraries(${NERITH_LAST_UNIT}_sweep PUBLIC ${NERITH_LAST_UNIT})
  endif()
  set(NERITH_LAST_UNIT ${NERITH_LAST_UNIT} PARENT_SCOPE)
endfunction()

# nerith_kinds([GROUP] SOURCES hand.cc ... DEPS lib ...)
# A package of resource kinds or shared records: the kind descriptions
# (*.yaml) of the calling folder turned into <gen>/<folder>/<name>.{h,cc} by
# tools/apigen --kinds (with GROUP, also groupversion_info.{h,cc}: the group's
# scheme builder and loggers), built with the folder's hand-written sources as
# the folder's library. Imported descriptions are tracked through a depfile.
function(nerith_kinds)
  cmake_parse_arguments(A "GROUP" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
  list(SORT descriptions)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(gen_dir ${PROJECT_BINARY_DIR}/gen/${rel})
  set(outputs)
  set(sources)
  if(A_GROUP)
    list(APPEND outputs ${gen_dir}/groupversion_info.h ${gen_dir}/groupversion_info.cc)
    list(APPEND sources ${gen_dir}/groupversion_info.cc)
  endif()
  foreach(d IN LISTS descriptions)
    get_filename_component(stem "${d}" NAME_WE)
    list(APPEND outputs ${gen_dir}/${stem}.h ${gen_dir}/${stem}.cc)
    list(APPEND sources ${gen_dir}/${stem}.cc)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND apigen --kinds --root ${PROJECT_SOURCE_DIR} --out ${gen_dir} --depfile ${gen_dir}/kinds.d ${descriptions}
    DEPENDS apigen ${descriptions}
    DEPFILE ${gen_dir}/kinds.d
    COMMENT "Generating the kinds of ${rel}"
    VERBATIM)
  # Generated code compiles at the models' optimisation level.
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-O1")
  nerith_unit_name(name)
  add_library(${name} STATIC ${sources} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  nerith_use_pch(${name})
  set(NERITH_LAST_UNIT ${name} PARENT_SCOPE)
endfunction()
