# The index compressor and decompressor as users run them, and under a full
# disk, injected I/O errors and kills (strace).

# Banners, runs and index files shared by these tests.
add_library(indexpack_support STATIC indexpack_support.cpp)
target_link_libraries(indexpack_support PUBLIC pty_harness PRIVATE indexpack_codec)

qb_unit_test(quomba_test
  SOURCES quomba_test.cpp
  LIBS indexpack_support indexpack_codec sample_install)
add_dependencies(quomba_test quomba)

qb_unit_test(dequomba_test
  SOURCES dequomba_test.cpp
  LIBS indexpack_support sample_install)
add_dependencies(dequomba_test quomba dequomba)

qb_unit_test(indexpack_failure_test
  SOURCES indexpack_failure_test.cpp
  LIBS indexpack_support fault_sweep)
add_dependencies(indexpack_failure_test quomba dequomba)
