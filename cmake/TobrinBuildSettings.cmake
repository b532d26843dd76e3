# Configure-time checks of the software-update build settings.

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
