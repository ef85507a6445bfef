# Helpers shared by every folder of the project.

# Adds every direct sub-folder of `dir` that has a CMakeLists.txt.
function(sg_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# sg_add_test(<name> SOURCES a_test.cpp ... LIBS sg::x ...)
# One GoogleTest binary per library, labelled "unit" for CTest.
function(sg_add_test name)
  if(NOT SG_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# sg_package(<name> [LIBS ...] [TEST_LIBS ...])
# One package of the service: a library sg::<name> from every non-test .cpp of the calling folder
# (include root src/), and a test binary <name>_test from its *_test.cpp files.
function(sg_package name)
  cmake_parse_arguments(P "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_library(sg_${name} STATIC ${sources})
  add_library(sg::${name} ALIAS sg_${name})
  target_include_directories(sg_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(sg_${name} PUBLIC ${P_LIBS})
  if(tests)
    sg_add_test(${name}_test SOURCES ${tests} LIBS sg::${name} ${P_TEST_LIBS})
  endif()
endfunction()

# sg_embed(<target> <file> HEADER <include path> NAME <constant> NAMESPACE <namespace>)
# Builds into <target> the bytes of <file> (relative to the calling folder), exactly, as
# `constexpr std::string_view <namespace>::<constant>` in a generated header that the target's
# sources include as <include path>. The header is made again when the file changes.
function(sg_embed target file)
  cmake_parse_arguments(E "" "HEADER;NAME;NAMESPACE" "" ${ARGN})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed.cmake)
  set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_HEADER})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${E_NAME}
            -DNAMESPACE=${E_NAMESPACE} -P ${script}
    DEPENDS ${input} ${script}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embedded)
endfunction()
