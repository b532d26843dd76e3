# cmake -DROOT=<source tree> -P CheckOnes.cmake
# Fails when code outside core/ writes through QSaveFile or throws
# std::runtime_error itself (core's SaveFile and fail are the one way), or
# when the UUID rule or the exact-key check is defined twice or outside core/.
# Comments and string or character literals are not code: they are left out.
cmake_minimum_required(VERSION 3.25)

if(EXISTS "${ROOT}/.git")
    # Tracked files and new ones not added yet; ignored ones (build trees) are not ours.
    execute_process(COMMAND git -C "${ROOT}" -c core.quotePath=false ls-files --cached --others
                            --exclude-standard -- "*.h" "*.cpp"
                    OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${listed}" listed)
    string(REPLACE "\n" ";" listed "${listed}")
    list(REMOVE_DUPLICATES listed)
    set(files "")
    foreach(file IN LISTS listed)
        if(EXISTS "${ROOT}/${file}") # a tracked file may be deleted in the work tree
            list(APPEND files "${file}")
        endif()
    endforeach()
    # The examples that show this check failing.
    list(FILTER files EXCLUDE REGEX "^tests/layers/")
else()
    file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
endif()

# One pass from left to right: whichever starts first of a string, raw string,
# character literal, line comment or block comment is blanked out whole, so a
# quote inside a comment or a // inside a string does not confuse the rest.
set(notQuote "[^\"\\\\\n]")
set(stringLiteral "\"${notQuote}*(\\\\.${notQuote}*)*\"")
set(rawString "R\"\\([^)]*\\)+([^)\"][^)]*\\)+)*\"")
set(notApostrophe "[^'\\\\\n]")
# After a name or digit an apostrophe separates digits (65'536).
set(charLiteral "(^|[^A-Za-z0-9_])'${notApostrophe}*(\\\\.${notApostrophe}*)*'")
set(lineComment "//[^\n]*")
set(blockComment "/\\*[^*]*\\*+([^*/][^*]*\\*+)*/")
set(notCode "${rawString}|${stringLiteral}|${charLiteral}|${lineComment}|${blockComment}")

set(word "([^A-Za-z0-9_]|$)")
set(space "[ \t\n]*")
set(qualifiedThrow "(^|[^A-Za-z0-9_])throw[ \t\n(]+(::${space})?std${space}::${space}runtime_error${word}")
set(bareThrow "(^|[^A-Za-z0-9_])throw[ \t\n(]+runtime_error${word}")
set(usingName "(^|[^A-Za-z0-9_])using${space}(namespace[ \t\n]+)?(::${space})?std${space}(::${space}runtime_error${space})?;")

set(violations "")
set(uuidRules "")
set(keyChecks "")
foreach(file IN LISTS files)
    file(READ "${ROOT}/${file}" text)
    string(REGEX REPLACE "${notCode}" " " code "${text}")
    string(REGEX MATCH "^[^/]*" folder "${file}")
    if(NOT folder STREQUAL "core")
        if(code MATCHES "QSaveFile")
            list(APPEND violations "${file}: QSaveFile outside core/ (use TobrinCore::SaveFile)")
        endif()
        if(code MATCHES "${qualifiedThrow}" OR (code MATCHES "${bareThrow}" AND code MATCHES "${usingName}"))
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
