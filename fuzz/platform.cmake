# Terminal bytes through the key decoder.
qb_fuzz_target(key_decode_fuzz
  SOURCES key_decode_fuzz.cpp
  LIBS platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/key_decode)
