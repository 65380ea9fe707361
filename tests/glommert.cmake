# GLOMMERT and ZEDRINA as users run them, alone and from the menu.
qb_unit_test(glommert_program_test
  SOURCES glommert_test.cpp
  LIBS clean_support fault_sweep sample_install platform)
add_dependencies(glommert_program_test glommert clean-spells talmirko quomba dequomba toolmenu)

qb_unit_test(zedrina_program_test
  SOURCES zedrina_test.cpp
  LIBS pty_harness sample_install)
add_dependencies(zedrina_program_test zedrina toolmenu)
