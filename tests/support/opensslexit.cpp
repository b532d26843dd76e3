// Linked into every test: OpenSSL's exit handler stays off, as in the
// program, before any test touches OpenSSL. Otherwise a Qt network thread
// still ending at exit loses its OpenSSL state, and the leak check fails.

#include "net/opensslexit.h"

namespace {

const bool kOpenSslLeftToTheSystem = [] {
    TobrinNet::leaveOpenSslToTheSystemAtExit();
    return true;
}();

} // namespace
