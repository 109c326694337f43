# Run by the layering test: builds the allowed object (must succeed), then each crossing one
# (must fail, and because its header is not found). CROSSINGS lists <name>=<header>.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layering_check_allowed
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Includes the layering allows did not build:\n${output}")
endif()
foreach(crossing ${CROSSINGS})
  string(REPLACE "=" ";" crossing "${crossing}")
  list(GET crossing 0 name)
  list(GET crossing 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
      --target layering_check_crossing_${name}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "An include of ${header} built where the layering forbids it: a target "
                        "sees headers of targets it does not link.")
  endif()
  if(NOT output MATCHES "${header}: No such file")
    message(FATAL_ERROR "The include of ${header} failed, but not for want of the header:\n"
                        "${output}")
  endif()
  message(STATUS "refused as it should be: ${header}")
endforeach()
