#include "net/opensslexit.h"

#include "net/request.h"

#include <openssl/crypto.h>

namespace TobrinNet {

void leaveOpenSslToTheSystemAtExit()
{
    // Only the first initialisation of the process decides on the exit handler.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1)
        qCWarning(lcNet, "OpenSSL did not initialise");
}

} // namespace TobrinNet
