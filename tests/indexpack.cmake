# The index compressor and decompressor as users run them, and under a full
# disk, injected I/O errors and kills (strace).
qb_unit_test(quomba_test
  SOURCES quomba_test.cpp
  LIBS pty_harness indexpack_codec sample_install)
add_dependencies(quomba_test quomba)

qb_unit_test(dequomba_test
  SOURCES dequomba_test.cpp
  LIBS pty_harness indexpack_codec sample_install)
add_dependencies(dequomba_test quomba dequomba)

qb_unit_test(indexpack_failure_test
  SOURCES indexpack_failure_test.cpp
  LIBS pty_harness indexpack_codec)
add_dependencies(indexpack_failure_test quomba dequomba)
if(QB_SANITIZE)
  target_compile_definitions(indexpack_failure_test PRIVATE QB_SANITIZED_PROGRAMS)
endif()
