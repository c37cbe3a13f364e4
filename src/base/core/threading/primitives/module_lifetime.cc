#include "base/core/threading/primitives/module_lifetime.h"

#include "platform/modules.h"

namespace base::threading {

void KeepModuleLoaded() {
  // Not logged when it fails: the logger's own worker start comes through here. It cannot
  // fail for code that is running, which lies in a loaded object.
  static const bool kept =
      platform::PinModuleContaining(reinterpret_cast<const void*>(&KeepModuleLoaded));
  static_cast<void>(kept);
}

}  // namespace base::threading
