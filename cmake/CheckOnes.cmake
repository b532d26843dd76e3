# cmake -DROOT=<source tree> -P CheckOnes.cmake
# Fails when code outside core/ writes through QSaveFile or throws
# std::runtime_error itself (core's SaveFile and fail are the one way), or
# when the UUID rule or the exact-key check is defined twice or outside core/.
# Comments are not code: a line's text after // is left out.
cmake_minimum_required(VERSION 3.25)

if(EXISTS "${ROOT}/.git")
    execute_process(COMMAND git -C "${ROOT}" -c core.quotePath=false ls-files -- "*.h" "*.cpp"
                    OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${files}" files)
    string(REPLACE "\n" ";" files "${files}")
    # The examples that show this check failing.
    list(FILTER files EXCLUDE REGEX "^tests/layers/")
else()
    file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
endif()

set(violations "")
set(uuidRules "")
set(keyChecks "")
foreach(file IN LISTS files)
    file(READ "${ROOT}/${file}" text)
    string(REGEX REPLACE "//[^\n]*" "" code "${text}")
    string(REGEX MATCH "^[^/]*" folder "${file}")
    if(NOT folder STREQUAL "core")
        if(code MATCHES "QSaveFile")
            list(APPEND violations "${file}: QSaveFile outside core/ (use TobrinCore::SaveFile)")
        endif()
        if(code MATCHES "throw[ \t\n]+std::runtime_error")
            list(APPEND violations "${file}: throw std::runtime_error outside core/ (use TobrinCore::fail)")
        endif()
    endif()
    if(folder STREQUAL "tests")
        continue() # test functions are named after what they check
    endif()
    # A definition: a result type, the name, a parameter list and a body.
    set(parameters "[ \t]*\\([^;{}()]*\\)[ \t\n]*{")
    string(REGEX MATCHALL "bool[ \t\n]+[A-Za-z_:]*isCanonicalUuid${parameters}" found "${code}")
    foreach(definition IN LISTS found)
        list(APPEND uuidRules "${file}")
    endforeach()
    string(REGEX MATCHALL "(bool|void|KeyCheck)[ \t\n]+[A-Za-z_:]*(ExactKey|checkKeys|compareKeys)[A-Za-z]*${parameters}"
           found "${code}")
    foreach(definition IN LISTS found)
        string(REGEX MATCH "[A-Za-z_:]+[ \t]*\\(" name "${definition}")
        string(REGEX REPLACE "[ \t]*\\($" "" name "${name}")
        list(APPEND keyChecks "${file}: ${name}")
    endforeach()
endforeach()

list(LENGTH uuidRules count)
if(NOT uuidRules STREQUAL "core/filesafety.cpp")
    list(JOIN uuidRules ", " where)
    list(APPEND violations "isCanonicalUuid is defined ${count} times (${where}), not once in core/filesafety.cpp")
endif()
foreach(check IN LISTS keyChecks)
    if(NOT check MATCHES "^core/")
        list(APPEND violations "${check}: an exact-key check outside core/ (use TobrinCore::hasExactKeys or checkKeys)")
    endif()
endforeach()

if(violations)
    # One line each, unwrapped, for the reader and for the examples' test.
    foreach(violation IN LISTS violations)
        message(STATUS "${violation}")
    endforeach()
    list(LENGTH violations count)
    message(FATAL_ERROR "${count} second ways to do what core does once (listed above)")
endif()
list(LENGTH files count)
message(STATUS "${count} C++ files: one writer, one fail, one UUID rule, one key check")
