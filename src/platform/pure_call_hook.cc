// The pure-call hook, linked into each module of this system rather than into the layer. The
// C++ ABI calls __cxa_pure_virtual from the vtable slot of every pure virtual function, and a
// module's references to it bind at load time to the first definition in the process: in a
// host that does not link the layer itself, that is the C++ run-time library's, which knows
// no handler. Defined in the module with hidden visibility, the module's own calls bind to
// this one when the module is linked, whatever the host loaded before it.
#include "platform/runtime_handlers.h"

extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void __cxa_pure_virtual() {
  platform::OnPureCall();
}
