# zvx_add_gtest(NAME name SOURCES ... LIBS ... [AGENT] [LABELS unit|e2e [tsan]] [TIMEOUT s])
# Builds one GoogleTest executable and registers its cases with CTest. AGENT
# links the agent library (and through it every layer below).
# Every case requires the agent_groups fixture (the agent's groups exist
# before any case starts the agent or asks for them); the label tsan selects the cases the
# ThreadSanitizer build runs.
function(zvx_add_gtest)
  cmake_parse_arguments(T "AGENT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_AGENT)
    target_link_libraries(${T_NAME} PRIVATE zvxagentlib)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    ZVX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZVX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME}
    PROPERTIES TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED agent_groups
    DISCOVERY_TIMEOUT 60)
  # Labels are a list, which the discovery's properties cannot carry: they
  # are set on the discovered cases by a file read after the discovery's own.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${label_file}
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()
