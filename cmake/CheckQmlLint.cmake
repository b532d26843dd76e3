# cmake -DQMLLINT=<qmllint> -DSOURCE_DIR=<module folder> -DIMPORTS=<a|b> -DRESOURCES=<a|b> -DFILES=<a|b>
#       -P CheckQmlLint.cmake
# Runs qmllint over every document of the module and fails on any warning of ours.
cmake_minimum_required(VERSION 3.25)

foreach(list IN ITEMS IMPORTS RESOURCES FILES)
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
# Qt Quick Controls defer a popup's contentItem so that a style may replace it;
# our dialogs name items inside theirs, which makes them at once, as we want.
set(args --bare --deferred-property-id disable)
foreach(path IN LISTS IMPORTS)
    list(APPEND args -I "${path}")
endforeach()
foreach(qrc IN LISTS RESOURCES)
    list(APPEND args --resource "${qrc}")
endforeach()

execute_process(COMMAND "${QMLLINT}" ${args} ${FILES}
                WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "Warning: [^\n]+" warnings "${out}")
# Qt's own description of its `Qt` object lists callLater as a property, not a
# method, so every call of it warns.
list(FILTER warnings EXCLUDE REGEX "Property \"callLater\" is a QJSValue property")
list(LENGTH warnings count)
if(count GREATER 0)
    list(JOIN warnings "\n" text)
    message(FATAL_ERROR "qmllint: ${count} warnings of ours\n${text}\n\nqmllint's full report:\n${out}")
endif()
list(LENGTH FILES files)
message(STATUS "qmllint: no warning of ours in ${files} files")
