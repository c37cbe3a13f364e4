// For the pure-call hook's test: a library built as a module of this system is, with the hook
// linked in, whose exports set the handler and make a pure virtual call inside the library.
#include "platform/runtime_handlers.h"

#define PURE_CALL_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// Outside an anonymous namespace, so that the compiler cannot see every override and turn the
// call of the pure function into a call of the only one it knows.
namespace pure_call_probe {

class Base {
 public:
  Base();
  virtual ~Base() = default;
  virtual void Pure() = 0;
};

class Derived : public Base {
 public:
  void Pure() override {}
};

// Out of line, so that the call goes through the vtable of a Base under construction.
[[gnu::noinline]] void CallPure(Base* object) { object->Pure(); }

Base::Base() { CallPure(this); }

}  // namespace pure_call_probe

PURE_CALL_PROBE_EXPORT void PureCallProbeSetHandler(platform::PureCallHandler handler) {
  platform::SetPureCallHandler(handler);
}

PURE_CALL_PROBE_EXPORT void PureCallProbeCallPureVirtual() { pure_call_probe::Derived object; }
