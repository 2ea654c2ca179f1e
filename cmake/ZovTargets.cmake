# Shared helpers for the folders' CMakeLists.
#
# zov_add_tests(<folder-prefix> LIBS <libs...>)
#   one test executable per tests/*_test.cpp of the calling folder, its cases registered with CTest
#   (nothing when BUILD_TESTING is off).
# zov_add_benchmarks(<folder-prefix> LIBS <libs...>)
#   one benchmark executable per bench/*_bench.cpp of the calling folder (built, not run by CTest).
# zov_add_fuzzers(<folder-prefix> LIBS <libs...>)
#   one libFuzzer executable per fuzz/*_fuzz.cpp of the calling folder, when ZOV_FUZZ is on.

function(zov_add_tests prefix)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${support})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

function(zov_add_benchmarks prefix)
  if(NOT ZOV_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()

function(zov_add_fuzzers prefix)
  if(NOT ZOV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzzers})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_options(${prefix}_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS})
    add_dependencies(zov_fuzzers ${prefix}_${name})
    # Inputs that once stopped the target are run again on every fuzz build.
    file(GLOB regressions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/*)
    if(regressions)
      add_test(NAME fuzz.${prefix}_${name}.Regressions COMMAND ${prefix}_${name} -timeout=5 ${regressions})
    endif()
  endforeach()
endfunction()

# Library of one folder: every *.cpp directly in it (and in the listed subfolders).
function(zov_add_library target)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;LIBS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# The subfolders of the calling folder that have a CMakeLists.txt of their own, in name order.
function(zov_part_folders out)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(parts)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      get_filename_component(name ${child} NAME)
      list(APPEND parts ${name})
    endif()
  endforeach()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

# zov_add_stand_in(<target> OUTPUT_NAME <name> SOURCES <srcs...> [LIBS <libs...>]
#                  [LINK_OPTIONS <opts...>] LINKS <dir/file...>
#                  WITHOUT <variant-target> <subfolder> <definition>)
#   A stand-in for an interface-board library: a shared object lib<name>.so.1 in the calling
#   folder's build folder that links nothing of ours but the given LIBS, with its own code hidden
#   and its own calls kept inside it even when another copy of it is loaded. The names the driver
#   loads exist only as the LINKS (each one folder deep) to it. The variant target is the same
#   library built with <definition> (which leaves out one entry point) into <subfolder>, without a
#   soname. zov_sim links the stand-in and depends on the variant.
function(zov_add_stand_in target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS;LINK_OPTIONS;LINKS;WITHOUT" ${ARGN})
  list(GET ARG_WITHOUT 0 variant)
  list(GET ARG_WITHOUT 1 variant_dir)
  list(GET ARG_WITHOUT 2 variant_definition)
  foreach(lib ${target} ${variant})
    add_library(${lib} SHARED ${ARG_SOURCES})
    set_target_properties(${lib} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME}
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} PRIVATE ${ARG_LIBS} Threads::Threads)
    target_link_options(${lib} PRIVATE -Wl,-Bsymbolic ${ARG_LINK_OPTIONS})
  endforeach()

  # Programs link the stand-in as lib<name>.so.1, which lies in their run path; otherwise the
  # loader's last resort, the system's own search (which looks in the program's run path), would
  # find it in a test of a missing library.
  set_target_properties(${target} PROPERTIES SUFFIX ".so.1"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(dirs)
  set(links)
  foreach(link ${ARG_LINKS})
    get_filename_component(dir ${link} DIRECTORY)
    list(APPEND dirs ${CMAKE_CURRENT_BINARY_DIR}/${dir})
    list(APPEND links COMMAND ${CMAKE_COMMAND} -E create_symlink ../lib${ARG_OUTPUT_NAME}.so.1
         ${CMAKE_CURRENT_BINARY_DIR}/${link})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dirs} ${links})

  set_target_properties(${variant} PROPERTIES NO_SONAME ON
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant_dir})
  target_compile_definitions(${variant} PRIVATE ${variant_definition})

  target_link_libraries(zov_sim PUBLIC ${target})
  add_dependencies(zov_sim ${variant})
endfunction()
