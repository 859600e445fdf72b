# Windows build: the wx-free tests that make sense there, and the Windows-only ones in
# tests/windows, in one program that scripts/windows/test.sh runs under Wine.
# Tests that need pseudo-terminals, fork or POSIX signals stay in the POSIX build; the
# serial and flasher tests here reach simulated boards through COM ports instead
# (LUMARET_TEST_COM_PORTS, set by the script).
find_package(GTest REQUIRED)

set(LUMARET_WIN_UNIT_TESTS
  app_resources boardlink_settings catalog flash_job flasher_chip flasher_hex flasher_slip
  nc_coordinates nc_number output_routing status_look factory_sequence factory_log platform_files
  preview_render)
set(win_test_sources)
foreach(name ${LUMARET_WIN_UNIT_TESTS})
  list(APPEND win_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/unit/${name}_test.cpp)
endforeach()
file(GLOB win_only_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)

add_executable(unit_tests ${win_test_sources} ${win_only_tests})
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(unit_tests PRIVATE lumaret_core GTest::gtest GTest::gtest_main GTest::gmock)
target_compile_definitions(unit_tests PRIVATE
  LUMARET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  LUMARET_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/gcode-corpus"
  LUMARET_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
  LUMARET_CLI="$<TARGET_FILE:lumaret-cli>")
add_dependencies(unit_tests lumaret-cli)
# Runs through CMAKE_CROSSCOMPILING_EMULATOR (wine).
add_test(NAME windows_unit_tests COMMAND unit_tests)
set_tests_properties(windows_unit_tests PROPERTIES TIMEOUT 600 LABELS windows)
