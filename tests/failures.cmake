# Failed runs of every program: their exit codes, the line a failure box
# leaves on standard error, and the box's text.
qb_unit_test(failure_exit_test
  SOURCES failure_exit_test.cpp
  LIBS clean_support)
add_dependencies(failure_exit_test clean-spells clean-monsters talmirko dequomba quomba)
