# Writes the source file that holds the suite's version and the git commit
# of the source tree (when it is a git checkout), rewriting it only when its
# text changes, so that a build relinks the programs only after a new commit.
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P tools/version.cmake
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  endif()
endif()
set(text "${VERSION}")
if(commit)
  set(text "${VERSION} (commit ${commit})")
endif()
file(WRITE ${OUTPUT}.new
  "// Written by tools/version.cmake at build time.\n"
  "#include \"toolkit/frame.h\"\n\n"
  "std::string_view toolkit::SuiteVersion() { return \"${text}\"; }\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
