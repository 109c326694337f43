# The desk's command line, run as a person runs it (cmake -P, DESK=<the executable>,
# REGCOMP=<the registration tool>, COMPONENTS=<the folder of the four libraries>,
# FOLDER=<a scratch folder>):
#  - --database naming a missing file fails with the way to make one, and makes no file;
#  - --new-database makes an empty expense database and opens it;
#  - --new-database on a file that exists fails and leaves it as it was;
#  - a settings file that does not read is named in one line on standard error and the desk
#    starts all the same;
#  - --help and --version answer on standard output with status 0, before Qt starts (so also
#    without a display); a wrong command line exits 2 with one line that names what is wrong
#    and where the options are listed.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{XDG_DATA_HOME} ${FOLDER}/data)
set(ENV{XDG_CONFIG_HOME} ${FOLDER}/config)
set(ENV{AUTOMATION_REGISTRY} ${FOLDER}/registry.txt)
# Qt warns on standard error without a runtime folder; the checks below read every line there.
file(MAKE_DIRECTORY ${FOLDER}/runtime)
file(CHMOD ${FOLDER}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${FOLDER}/runtime)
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
  set(out "${out}" PARENT_SCOPE)
endfunction()

# A platform that does not exist: had Qt started, it would have failed.
set(ENV{QT_QPA_PLATFORM} no-such-platform)
foreach(asked --help -h "--form;--version;--help" "--database;--help;--version")
  run(0 ${asked})
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "expense-desk ${asked} wrote to standard error:\n${err}")
  endif()
  list(GET asked -1 last)
  if(last STREQUAL "--version")
    if(NOT out MATCHES "^expense-desk [0-9]+\\.[0-9]+\\.[0-9]+\n$")
      message(FATAL_ERROR "expense-desk ${asked} printed no version:\n${out}")
    endif()
  elseif(NOT out MATCHES "^usage: expense-desk .*--new-database FILE.*--version")
    message(FATAL_ERROR "expense-desk ${asked} printed no usage:\n${out}")
  endif()
endforeach()
set(ENV{QT_QPA_PLATFORM} offscreen)

# Each wrong line (its arguments apart by commas), and the words of its one line of complaint.
set(wrong_lines
  "--databse,x.db|unknown option \"--databse\""
  "-x|unknown option \"-x\""
  "--form|--form needs a value \\(FILE\\)"
  "--help=yes|--help takes no value"
  "--database,a.db,stray|unexpected argument \"stray\""
  "--database,a.db,--new-database,b.db|give --database or --new-database, not both")
foreach(case ${wrong_lines})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 line)
  list(GET case 1 words)
  string(REPLACE "," ";" line "${line}")
  run(2 ${line})
  if(NOT err MATCHES "^expense-desk: ${words} \\(expense-desk --help lists the options\\)\n$")
    message(FATAL_ERROR "expense-desk ${line}: not one line naming ${words} and the help:\n${err}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "expense-desk ${line} wrote to standard output:\n${out}")
  endif()
endforeach()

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

# A broken settings file: one line that names it, and the desk starts (and draws) all the same.
file(WRITE ${FOLDER}/config/expense-desk/settings "geometry=not base64 at all\n")
run(0 --database ${made} --screenshot ${FOLDER}/broken-settings.png)
string(REGEX MATCHALL "settings" mentions "${err}")
list(LENGTH mentions count)
# The one line names the file twice over ("settings file", ".../settings") and its settings.
if(NOT count EQUAL 3 OR NOT err MATCHES
   "(^|\n)expense-desk: the settings file \"${FOLDER}/config/expense-desk/settings\" does not read at line 1 \\(geometry is no base64\\); the desk starts with its default settings\n")
  message(FATAL_ERROR "the broken settings file was not named in one line:\n${err}")
endif()
if(NOT EXISTS ${FOLDER}/broken-settings.png)
  message(FATAL_ERROR "the desk did not start over a broken settings file")
endif()
