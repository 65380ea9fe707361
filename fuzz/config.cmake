# ZARN.INI through the configuration reader.
qb_fuzz_target(config_fuzz
  SOURCES config_fuzz.cpp
  LIBS config
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/config)

# Keyword pairs through the keyword store and the merger.
qb_fuzz_target(keywords_fuzz
  SOURCES keywords_fuzz.cpp
  LIBS keywords merger
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/keywords)
