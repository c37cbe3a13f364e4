// The module's static set-up, the only work done when the module is loaded: the shared empty
// looper, the empty holder of the logger, the crypto library's capability probe and the
// process-wide null Variant, in that order; unloading destroys them in reverse. The order is
// stated in util/init_order.h; this file holds the probe, the one step that belongs to the
// module rather than to the libraries it is made of.
#include <openssl/crypto.h>

#include "util/init_order.h"

namespace {

struct CryptoCapabilityProbe {
  CryptoCapabilityProbe() { CRYPTO_library_init(); }
};

const CryptoCapabilityProbe g_crypto_capability_probe
    __attribute__((init_priority(util::kCryptoProbeInitPriority)));

}  // namespace
