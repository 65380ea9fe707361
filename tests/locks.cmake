# Two programs on one database at once, and programs beside a file system
# that refuses hard links or durability calls that fail.
qb_unit_test(lock_race_test
  SOURCES lock_race_test.cpp
  LIBS clean_support indexpack_support)
add_dependencies(lock_race_test clean-spells vespador talmirko quomba)
qb_unit_test(durability_test
  SOURCES durability_test.cpp
  LIBS clean_support indexpack_support fault_sweep keywords)
add_dependencies(durability_test clean-spells talmirko quomba)
if(QB_SANITIZE)
  target_compile_definitions(durability_test PRIVATE QB_SANITIZED_PROGRAMS)
endif()
