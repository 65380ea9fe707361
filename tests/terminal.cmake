# The line programs in real terminals: scrollback, windows as visits, pipes
# through a shell, small and dumb terminals, signals, encodings.
qb_unit_test(terminal_model_test
  SOURCES terminal_model_test.cpp
  LIBS indexpack_support keywords)
add_dependencies(terminal_model_test vespador quomba dequomba talmirko clean-spells toolmenu)
