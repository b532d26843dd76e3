# cmake -DQMLLINT=<qmllint> -DSOURCE_DIR=<module folder> -DIMPORTS=<a|b> -DRESOURCES=<a|b> -DFILES=<a|b>
#       -P CheckQmlLint.cmake
# Runs qmllint over every document of the module and fails on any warning or
# error of ours, and when qmllint is missing or does not report on every file.
cmake_minimum_required(VERSION 3.25)

foreach(list IN ITEMS IMPORTS RESOURCES FILES)
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
if(NOT QMLLINT OR NOT EXISTS "${QMLLINT}" OR IS_DIRECTORY "${QMLLINT}")
    # CMake wraps a message's lines at spaces unless they are indented.
    message(FATAL_ERROR "`make deps` installs qmllint, not found at\n  \"${QMLLINT}\"")
endif()
# Qt Quick Controls defer a popup's contentItem so that a style may replace it;
# our dialogs name items inside theirs, which makes them at once, as we want.
set(args --bare --deferred-property-id disable --json -)
foreach(path IN LISTS IMPORTS)
    list(APPEND args -I "${path}")
endforeach()
foreach(qrc IN LISTS RESOURCES)
    list(APPEND args --resource "${qrc}")
endforeach()

# The JSON report names every file with each finding and its kind; the text
# report prints a syntax error without any "Warning:" before it.
execute_process(COMMAND "${QMLLINT}" ${args} ${FILES}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE report
                ERROR_VARIABLE errors)
string(JSON reported ERROR_VARIABLE jsonError LENGTH "${report}" files)
list(LENGTH FILES files)
if(jsonError)
    message(FATAL_ERROR "qmllint (${QMLLINT}) ended with \"${result}\" and gave no report\n${errors}\n${report}")
elseif(NOT reported EQUAL files)
    message(FATAL_ERROR "qmllint reported on ${reported} of ${files} files\n${errors}\n${report}")
endif()

set(findings "")
set(count 0)
set(excused 0)
math(EXPR lastFile "${files} - 1")
foreach(f RANGE ${lastFile})
    string(JSON file GET "${report}" files ${f} filename)
    string(JSON warnings LENGTH "${report}" files ${f} warnings)
    if(warnings EQUAL 0)
        continue()
    endif()
    math(EXPR last "${warnings} - 1")
    foreach(w RANGE ${last})
        string(JSON type GET "${report}" files ${f} warnings ${w} type)
        string(JSON text GET "${report}" files ${f} warnings ${w} message)
        string(JSON line ERROR_VARIABLE noLine GET "${report}" files ${f} warnings ${w} line)
        if(type STREQUAL "info")
            continue()
        endif()
        # Qt's own description of its `Qt` object lists callLater as a
        # property, not a method, so every call of it warns.
        if(type STREQUAL "warning" AND text MATCHES "^Property \"callLater\" is a QJSValue property")
            math(EXPR excused "${excused} + 1")
            continue()
        endif()
        string(APPEND findings "\n  ${type}: ${file}:${line}: ${text}")
        math(EXPR count "${count} + 1")
    endforeach()
endforeach()

if(count GREATER 0)
    message(FATAL_ERROR "qmllint: ${count} findings of ours${findings}")
endif()
# qmllint fails exactly when it found something; a failure it does not explain is one too.
if(NOT result EQUAL 0 AND excused EQUAL 0)
    message(FATAL_ERROR "qmllint (${QMLLINT}) ended with \"${result}\" and found nothing\n${errors}")
endif()
message(STATUS "qmllint: no warning of ours in ${files} files")
