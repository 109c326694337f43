# cmake -DNM=<nm> -DLIBRARY=<library file> -P check_exports.cmake
#
# A component library offers the five library exports and no other function: everything else is
# hidden, so two libraries loaded into one host cannot bind to each other's copies of the runtime.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed (exit status ${status}):\n${errors}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TtWiV] [^\n]+" functions "${listing}")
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
