# cmake -DROOT=<source tree> -DCLANG_FORMAT=<clang-format 14> -P CheckFormat.cmake
# Fails when a tracked C++ file no longer matches .clang-format.
cmake_minimum_required(VERSION 3.25)

if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format 14 not found; `make deps` installs it")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
if(NOT version MATCHES "version 14\\.")
    message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format 14: ${version}")
endif()

execute_process(COMMAND git -C "${ROOT}" -c core.quotePath=false ls-files -- "*.h" "*.hpp" "*.cpp" "*.cc" "*.h.in"
                OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${files}" files)
string(REPLACE "\n" ";" files "${files}")
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    string(REGEX MATCHALL "[^\n]+: error: code should be clang-formatted" drifted "${errors}")
    list(TRANSFORM drifted REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted" "")
    list(REMOVE_DUPLICATES drifted)
    list(JOIN drifted "\n" text)
    message(FATAL_ERROR "Files that do not match .clang-format (clang-format -i FILE):\n${text}\n${errors}")
endif()
list(LENGTH files count)
message(STATUS "All ${count} C++ files match .clang-format")
