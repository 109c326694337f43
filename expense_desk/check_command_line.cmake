# The desk's command line, run as a person runs it (cmake -P, DESK=<the executable>,
# REGCOMP=<the registration tool>, COMPONENTS=<the folder of the four libraries>,
# FOLDER=<a scratch folder>):
#  - --database naming a missing file fails with the way to make one, and makes no file;
#  - --new-database makes an empty expense database and opens it;
#  - --new-database on a file that exists fails and leaves it as it was.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{XDG_DATA_HOME} ${FOLDER}/data)
set(ENV{AUTOMATION_REGISTRY} ${FOLDER}/registry.txt)
file(GLOB libraries ${COMPONENTS}/*.ocx ${COMPONENTS}/*.dll)
foreach(library ${libraries})
  execute_process(COMMAND ${REGCOMP} register ${library} RESULT_VARIABLE status
    OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot register ${library}: ${err}")
  endif()
endforeach()
set(missing ${FOLDER}/missing.db)

function(run expected_status)
  execute_process(COMMAND ${DESK} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "expense-desk ${ARGN}: exit status ${status}, not ${expected_status}\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(1 --database ${missing})
if(NOT err MATCHES "the database \"${missing}\" does not exist.*expense-desk --new-database")
  message(FATAL_ERROR "no way to make the database was offered:\n${err}")
endif()
if(EXISTS ${missing})
  message(FATAL_ERROR "--database made ${missing}")
endif()

# A connection string given where a file belongs is taken as a file name; its password is not
# shown in the message about it.
run(1 --database "host=db.example.com password=Hunter2Secret")
if(err MATCHES "Hunter2Secret" OR NOT err MATCHES "password=\\*\\*\\*")
  message(FATAL_ERROR "the password of a name given as a file was shown:\n${err}")
endif()

set(made ${FOLDER}/new.db)
run(0 --new-database ${made} --form ${FOLDER}/desk.form --screenshot ${FOLDER}/desk.png)
if(NOT EXISTS ${made} OR NOT EXISTS ${FOLDER}/desk.png)
  message(FATAL_ERROR "--new-database did not make ${made} and open it")
endif()
file(SIZE ${made} size_before)
run(1 --new-database ${made})
if(NOT err MATCHES "exists")
  message(FATAL_ERROR "an existing file was not named as the reason:\n${err}")
endif()
file(SIZE ${made} size_after)
if(NOT size_before EQUAL size_after)
  message(FATAL_ERROR "--new-database changed an existing file")
endif()
run(2 --database ${made} --new-database ${made})
