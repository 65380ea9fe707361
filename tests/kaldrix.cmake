# The database builder without a terminal: export and build, refused
# sources, the build of what changed.
qb_unit_test(kaldrix_program_test
  SOURCES kaldrix_test.cpp
  LIBS pty_harness keywords indexpack_codec index_records glommert_core sample_install)
add_dependencies(kaldrix_program_test kaldrix quomba dequomba)
