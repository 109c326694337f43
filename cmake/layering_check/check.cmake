# Run by the layering test: builds the allowed object (must succeed), then the crossing one
# (must fail, and because the engine's header is not found).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layering_check_allowed
  RESULT_VARIABLE allowed_result OUTPUT_VARIABLE allowed_output ERROR_VARIABLE allowed_output)
if(NOT allowed_result EQUAL 0)
  message(FATAL_ERROR "An include the layering allows did not build:\n${allowed_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layering_check_crossing
  RESULT_VARIABLE crossing_result OUTPUT_VARIABLE crossing_output ERROR_VARIABLE crossing_output)
if(crossing_result EQUAL 0)
  message(FATAL_ERROR "A control's include of the database engine built: the layering is not "
                      "enforced (a target sees headers of targets it does not link).")
endif()
if(NOT crossing_output MATCHES "database_engine/engine.h: No such file")
  message(FATAL_ERROR "The crossing include failed, but not for want of the header:\n"
                      "${crossing_output}")
endif()
message(STATUS "the include across the layering was refused: database_engine/engine.h not found")
