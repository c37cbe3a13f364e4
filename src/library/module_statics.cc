// The module's static set-up, the only work done when the module is loaded: the shared empty
// looper, the empty holder of the logger, the crypto library's capability probe and the
// process-wide null Variant, in that order; unloading destroys them in reverse.
//
// The logger's holder and the null Variant are constant-initialised where they are defined,
// so they exist before any constructor of the module runs and have nothing to order. The
// empty looper is built by its own file's constructor. This file is linked as the last object
// of the module (see CMakeLists.txt), and the run-time runs the constructors of a module in
// link order, so the probe below runs after the empty looper has been made, and nothing of it
// is left to undo at unload.
#include <openssl/crypto.h>

#include "base/core/threading/looper.h"

namespace {

struct ModuleStatics {
  ModuleStatics() {
    // Named so that the empty looper's file is part of the module whatever else it uses.
    static_cast<void>(base::threading::EmptyLooper.get());
    CRYPTO_library_init();
  }
};

const ModuleStatics g_module_statics;

}  // namespace
