# cmake -DCHECK=<CheckOnes.cmake> -DWORK=<folder> -P OnesInGit.cmake
# In a git work tree the check reads what git lists: a new file that nobody
# added yet is read too, a file git ignores (a build tree) is not.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/core" "${WORK}/app" "${WORK}/build")
execute_process(COMMAND git init -q "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${WORK}/.gitignore" "/build/\n")
file(WRITE "${WORK}/core/filesafety.cpp" "bool isCanonicalUuid(const QString &text)\n{\n    return true;\n}\n")
file(WRITE "${WORK}/app/tracked.cpp" "int tracked()\n{\n    return 1;\n}\n")
execute_process(COMMAND git -C "${WORK}" add .gitignore core/filesafety.cpp app/tracked.cpp COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${WORK}/app/notadded.cpp" "void stop()\n{\n    throw std::runtime_error(\"stopped\");\n}\n")
file(WRITE "${WORK}/build/generated.cpp" "#include <QSaveFile>\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${CHECK}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
set(expected "app/notadded.cpp: throw std::runtime_error outside core/")
if(result EQUAL 0 OR NOT out MATCHES "${expected}.*1 second ways" OR out MATCHES "generated")
    message(FATAL_ERROR "expected only \"${expected}\", got:\n${out}")
endif()
message(STATUS "a file not yet added is checked, an ignored one is not")
