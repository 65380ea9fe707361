# Database sources through the source reader, the writer and the builder.
qb_fuzz_target(kaldrix_fuzz
  SOURCES kaldrix_fuzz.cpp
  LIBS kaldrix_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/kaldrix)
