# The menu shell: child starts, both builds in a terminal and without one,
# the swap build on emulated machines, the suite's programs started from it.
add_executable(menu_test_child menu_test_child.cpp)

add_library(menu_support STATIC menu_support.cpp)
target_include_directories(menu_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(menu_support PRIVATE QB_MENU_TEST_CHILD="$<TARGET_FILE:menu_test_child>")
target_link_libraries(menu_support PUBLIC pty_harness)
add_dependencies(menu_support menu_test_child)

qb_unit_test(menu_program_test
  SOURCES menu_program_test.cpp
  LIBS menu_support pty_harness)
add_dependencies(menu_program_test toolmenu toolmenu-plain menu_test_child)

qb_unit_test(menu_real_tools_test
  SOURCES menu_real_tools_test.cpp
  LIBS pty_harness sample_install)
add_dependencies(menu_real_tools_test toolmenu quomba dequomba vespador talmirko)
