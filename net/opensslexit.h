#pragma once

namespace TobrinNet {

// Qt runs HTTP(S) in detached threads, and one may still be ending while the
// process exits. OpenSSL's own exit handler would then delete its per-thread
// keys (and free its tables) under that thread, whose state is never freed.
// Call first thing in main, before anything uses OpenSSL; the system reclaims
// OpenSSL's memory at exit instead.
void leaveOpenSslToTheSystemAtExit();

} // namespace TobrinNet
