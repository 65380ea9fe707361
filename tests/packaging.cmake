# The programs as a packager handles them: stripped copies and changed ones.
qb_unit_test(integrity_test
  SOURCES integrity_test.cpp
  LIBS pty_harness toolkit sample_install)
add_dependencies(integrity_test ${QB_PROGRAMS})

# --help and --version of every program.
qb_unit_test(help_version_test
  SOURCES help_version_test.cpp
  LIBS pty_harness)
target_compile_definitions(help_version_test PRIVATE QB_VERSION="${PROJECT_VERSION}"
                                                QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(help_version_test ${QB_PROGRAMS})
