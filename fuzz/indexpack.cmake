# The decompressor's whole input path: the index file's bytes as it reads them.
qb_fuzz_target(dequomba_fuzz
  SOURCES dequomba_fuzz.cpp
  LIBS indexpack
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/dequomba)
