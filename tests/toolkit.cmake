# The toolkit and the keyword dumper in real terminals and without one.
add_executable(screen_probe screen_probe.cpp)
target_link_libraries(screen_probe PRIVATE toolkit)

qb_unit_test(vespador_test
  SOURCES vespador_test.cpp
  LIBS pty_harness keywords)
add_dependencies(vespador_test vespador)

qb_unit_test(toolkit_screen_test
  SOURCES toolkit_screen_test.cpp
  LIBS pty_harness)
add_dependencies(toolkit_screen_test screen_probe)
