# cmake -DREGCOMP=<regcomp> -DLIBRARY=<library file> -DGOLDEN=<kept description> -DACTUAL=<out>
#   -P check_description.cmake
#
# Compares what `regcomp describe` prints for a library with the description kept under version
# control beside its source. The names, DISPIDs, member order, types and flags a library
# publishes are what scripts and containers bind to, so any change to them must be deliberate:
# the test fails with a diff, and the kept file is updated by hand when the change is meant.
# The library's own path (first line) differs from one build tree to another and is left out.
execute_process(COMMAND ${REGCOMP} describe ${LIBRARY}
  OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "regcomp describe ${LIBRARY} failed (exit status ${status}):\n${errors}")
endif()
string(REGEX REPLACE "^(file [^ \n]+) \\([^\n]*\\)\n" "\\1\n" actual "${actual}")
file(READ ${GOLDEN} expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${ACTUAL} "${actual}")
  execute_process(COMMAND diff -u ${GOLDEN} ${ACTUAL})
  message(FATAL_ERROR "The description of ${LIBRARY} differs from ${GOLDEN} (diff above). "
    "If the change is meant, copy ${ACTUAL} over ${GOLDEN} and say why in the commit.")
endif()
