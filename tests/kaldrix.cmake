# The database builder without a terminal: export and build, refused
# sources, the build of what changed.
qb_unit_test(kaldrix_program_test
  SOURCES kaldrix_test.cpp
  LIBS pty_harness keywords indexpack_codec index_records glommert_core sample_install)
add_dependencies(kaldrix_program_test kaldrix quomba dequomba)

# Faults at every system call of a build: the old set or the new set.
qb_unit_test(kaldrix_sweep_test
  SOURCES kaldrix_sweep_test.cpp
  LIBS fault_sweep)
add_dependencies(kaldrix_sweep_test kaldrix vespador)

# The menu's "Use Kaldrix" in a real terminal, then the frequency browser.
qb_unit_test(kaldrix_menu_test
  SOURCES kaldrix_menu_test.cpp
  LIBS pty_harness keywords sample_install)
add_dependencies(kaldrix_menu_test toolmenu kaldrix quomba dequomba clean-spells)
