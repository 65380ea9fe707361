# Faults at every system call of the programs that write database files.
add_library(fault_sweep STATIC fault_sweep.cpp)
target_link_libraries(fault_sweep PUBLIC pty_harness)
qb_unit_test(file_safety_sweep_test
  SOURCES file_safety_sweep_test.cpp
  LIBS fault_sweep indexpack_support keywords)
add_dependencies(file_safety_sweep_test talmirko vespador quomba dequomba)
# The same programs with names, links, devices and closed descriptors in the way.
qb_unit_test(file_safety_test
  SOURCES file_safety_test.cpp
  LIBS indexpack_support keywords)
add_dependencies(file_safety_test talmirko vespador quomba dequomba)
