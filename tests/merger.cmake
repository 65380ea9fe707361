# The keyword merger without a terminal: merges, refusals and write failures.
qb_unit_test(talmirko_test
  SOURCES talmirko_test.cpp
  LIBS pty_harness keywords sample_install)
add_dependencies(talmirko_test talmirko)
