# The frequency browser in real terminals and without one, and its
# write-back under failures.
add_library(clean_support STATIC clean_support.cpp)
target_link_libraries(clean_support PUBLIC pty_harness keywords GTest::gtest)

qb_unit_test(clean_test
  SOURCES clean_test.cpp
  LIBS clean_support)
add_dependencies(clean_test clean-spells clean-monsters)

qb_unit_test(clean_failure_test
  SOURCES clean_failure_test.cpp
  LIBS clean_support fault_sweep)
add_dependencies(clean_failure_test clean-spells clean-monsters)
