# Makes the tests' release-signing key pair in the build tree: the private key
# as PEM for the tests that sign releases, the raw public key as a header for
# the test-key helper. Run with -DOPENSSL=<openssl> -DOUT=<folder>.
file(MAKE_DIRECTORY "${OUT}")
set(pem "${OUT}/release-signing.pem")
set(der "${OUT}/release-signing-public.der")
execute_process(COMMAND "${OPENSSL}" genpkey -algorithm ed25519 -out "${pem}"
    RESULT_VARIABLE failed)
if(NOT failed)
    execute_process(COMMAND "${OPENSSL}" pkey -in "${pem}" -pubout -outform DER -out "${der}"
        RESULT_VARIABLE failed)
endif()
if(failed)
    message(FATAL_ERROR "openssl could not make the test release-signing key")
endif()
# An Ed25519 SubjectPublicKeyInfo is a 12-byte prefix and the 32-byte key.
file(READ "${der}" hex HEX)
string(LENGTH "${hex}" length)
if(NOT length EQUAL 88)
    message(FATAL_ERROR "unexpected Ed25519 public key encoding")
endif()
string(SUBSTRING "${hex}" 24 64 key)
file(WRITE "${OUT}/testreleasekey.h"
    "#pragma once\n// Made at build time; the private half stays in the build tree.\n"
    "#define TOBRIN_TEST_RELEASE_KEY_HEX \"${key}\"\n")
