# Configure-time checks of the build settings.

# True in <out> when <text> is the padded base64 of exactly 32 bytes.
function(tobrin_is_base64_key32 text out)
    string(LENGTH "${text}" length)
    if(length EQUAL 44 AND text MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Both empty (updates off) or both given and well formed; anything else stops
# the configure run.
function(tobrin_check_software_settings key endpoint)
    if(key STREQUAL "" AND endpoint STREQUAL "")
        message(STATUS "Software updates: off (TOBRIN_SOFTWARE_SIGNING_KEY and TOBRIN_SOFTWARE_ENDPOINT are empty)")
        return()
    endif()
    if(key STREQUAL "" OR endpoint STREQUAL "")
        message(FATAL_ERROR "Software updates need both TOBRIN_SOFTWARE_SIGNING_KEY and "
            "TOBRIN_SOFTWARE_ENDPOINT; set both, or leave both empty to build without updates")
    endif()
    tobrin_is_base64_key32("${key}" key_ok)
    if(NOT key_ok)
        message(FATAL_ERROR "TOBRIN_SOFTWARE_SIGNING_KEY must be the base64 of a raw 32-byte "
            "Ed25519 public key (44 characters ending in '=')")
    endif()
    # https://<host>, optionally with a final "/": no port, user, path, query or fragment.
    set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
    if(NOT endpoint MATCHES "^https://${label}(\\.${label})*/?$")
        message(FATAL_ERROR "TOBRIN_SOFTWARE_ENDPOINT must be an origin of the form "
            "https://<host> (no port, user, path, query or fragment): '${endpoint}'")
    endif()
    message(STATUS "Software updates: on, service ${endpoint}")
endfunction()

# Configure-time checks of the social build settings. Both origins empty (the
# account stays off), or both https://host[:port] in lower case and different.
# A development certificate is allowed for loopback origins only; its PEM text
# is returned in <pem_out>.
function(tobrin_check_social_settings origin preview certificate pem_out)
    set(pem "")
    if(origin STREQUAL "" AND preview STREQUAL "")
        if(NOT certificate STREQUAL "")
            message(FATAL_ERROR "TOBRIN_SOCIAL_DEV_CERTIFICATE needs the social origins")
        endif()
        message(STATUS "Social account: off (TOBRIN_SOCIAL_ORIGIN and TOBRIN_SOCIAL_PREVIEW_ORIGIN are empty)")
        set(${pem_out} "" PARENT_SCOPE)
        return()
    endif()
    set(pattern "^https://([a-z0-9.-]+|\\[[0-9a-f:]+\\])(:[1-9][0-9]?[0-9]?[0-9]?[0-9]?)?$")
    foreach(address IN ITEMS "${origin}" "${preview}")
        if(NOT address MATCHES "${pattern}")
            message(FATAL_ERROR "TOBRIN_SOCIAL_ORIGIN and TOBRIN_SOCIAL_PREVIEW_ORIGIN must both be "
                "https://host[:port] in lower case, without user, path, query or fragment: '${address}'")
        endif()
        if(CMAKE_MATCH_2)
            string(SUBSTRING "${CMAKE_MATCH_2}" 1 -1 port)
            if(port GREATER 65535)
                message(FATAL_ERROR "Port out of range in '${address}'")
            endif()
        endif()
    endforeach()
    if(origin STREQUAL preview)
        message(FATAL_ERROR "TOBRIN_SOCIAL_ORIGIN and TOBRIN_SOCIAL_PREVIEW_ORIGIN must differ")
    endif()
    if(NOT certificate STREQUAL "")
        foreach(address IN ITEMS "${origin}" "${preview}")
            if(NOT address MATCHES "^https://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?$")
                message(FATAL_ERROR "TOBRIN_SOCIAL_DEV_CERTIFICATE needs loopback social origins: '${address}'")
            endif()
        endforeach()
        if(NOT EXISTS "${certificate}")
            message(FATAL_ERROR "TOBRIN_SOCIAL_DEV_CERTIFICATE: no file '${certificate}'")
        endif()
        file(READ "${certificate}" pem)
        if(NOT pem MATCHES "^-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n-]+-----END CERTIFICATE-----[\r\n]*$")
            message(FATAL_ERROR "TOBRIN_SOCIAL_DEV_CERTIFICATE must hold PEM certificates only")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${certificate}")
    endif()
    message(STATUS "Social account: on, service ${origin}")
    set(${pem_out} "${pem}" PARENT_SCOPE)
endfunction()

# A checked text (no quote or backslash, such as PEM) as the body of a
# one-line C string literal: a line break inside a #define would end it.
function(tobrin_c_string_body text out)
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
