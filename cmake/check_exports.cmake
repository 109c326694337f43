# cmake -DNM=<nm> -DLIBRARY=<library file> -P check_exports.cmake
#
# A component library offers the five library exports and no other function: everything else is
# hidden, so two libraries loaded into one host cannot bind to each other's copies of the runtime.
# Functions are the symbols nm marks T, t, W or i; data (the type information of a standard
# template that a sanitizer build leaves visible, say) is not an entry point and is not counted.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed (exit status ${status}):\n${errors}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TtWi] [^\n]+" functions "${listing}")
set(exported "")
foreach(line IN LISTS functions)
  string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected DllCanUnloadNow DllGetClassObject DllGetLibraryDescription DllRegisterServer
  DllUnregisterServer)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nbut a component library exports exactly\n"
    "  ${expected}")
endif()
