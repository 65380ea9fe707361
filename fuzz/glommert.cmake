# A database's files through the checker, and its pair through the repair.
qb_fuzz_target(glommert_fuzz
  SOURCES glommert_fuzz.cpp
  LIBS glommert_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/glommert)
