# The programs as a packager handles them: stripped copies and changed ones.
qb_unit_test(integrity_test
  SOURCES integrity_test.cpp
  LIBS pty_harness toolkit sample_install)
foreach(program vespador quomba dequomba talmirko clean-spells clean-monsters)
  if(TARGET ${program})
    add_dependencies(integrity_test ${program})
  endif()
endforeach()
