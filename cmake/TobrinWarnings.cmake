# CI builds the ordinary tree with TOBRIN_WERROR=ON, so a warning in our own
# sources fails there; anyone else's build only warns, whatever the compiler.
# Sources generated into the build tree (moc, resources, QML type
# registrations) keep plain warnings: they are Qt's. The sanitizer tree stays
# off, as GCC advises: instrumented code draws false warnings
# (-Wmaybe-uninitialized above all); the ordinary tree is the judge.
option(TOBRIN_WERROR "Treat compiler warnings in the project's own sources as errors" OFF)

function(tobrin_own_sources_werror dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(target_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        set(own "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}" NORMALIZE)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" in_source)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" in_build)
            if(in_source AND NOT in_build)
                list(APPEND own "${source}")
            endif()
        endforeach()
        if(own)
            set_property(SOURCE ${own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tobrin_own_sources_werror("${subdir}")
    endforeach()
endfunction()

# Call once, after every target is defined.
function(tobrin_warnings_as_errors)
    if(TOBRIN_WERROR)
        tobrin_own_sources_werror("${PROJECT_SOURCE_DIR}")
    endif()
endfunction()
