# Sanitizer trees stop a test at the first report and check for leaks. Their
# slowest tests outlast Qt Test's five-minute watchdog; CTest's time-out rules.
set(TOBRIN_SANITIZER_ENVIRONMENT
    "QTEST_FUNCTION_TIMEOUT=900000"
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt:print_suppressions=0")

# tobrin_add_test(<folder>.<unit> SOURCES ... [LIBRARIES ...] [GUI] [MEDIA [SOUND_LOADED]])
# One Qt Test executable per unit, registered with CTest under its dotted name so
# that `ctest -R '^<folder>\.'` selects a folder. GUI tests run offscreen.
# MEDIA: the test (or the program it starts) hands sound to Qt's media player
# or shows pictures through Qt Quick's pixmap cache. The test links the audio
# library in, unless SOUND_LOADED: then it runs beside the program and loads
# the library as the program does. Under the sanitizers its
# allocations are then unwound fully (slower), so that the known leaks of the
# media plugin and the cache (Qt is built without frame pointers) are
# recognised by their call paths and suppressed, and nothing else.
function(tobrin_add_test name)
    cmake_parse_arguments(ARG "GUI;MEDIA;SOUND_LOADED" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    string(REPLACE "." "_" target "tst_${name}")
    add_executable(${target} ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
    target_link_libraries(${target} PRIVATE Qt6::Test tobrin_testsupport tobrin_testsupport_opensslexit ${ARG_LIBRARIES})
    if(ARG_SOUND_LOADED)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
        add_dependencies(${target} tobrin_sound)
    elseif(ARG_MEDIA)
        target_link_libraries(${target} PRIVATE tobrin_testsupport_sound)
    endif()
    add_test(NAME ${name} COMMAND ${target})
    set(env ${ARG_ENVIRONMENT} "QT_MEDIA_BACKEND=ffmpeg")
    if(TOBRIN_SANITIZE)
        list(APPEND env ${TOBRIN_SANITIZER_ENVIRONMENT})
        if(ARG_MEDIA)
            list(TRANSFORM env APPEND ":fast_unwind_on_malloc=0" REGEX "^ASAN_OPTIONS=")
        endif()
    endif()
    if(ARG_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
