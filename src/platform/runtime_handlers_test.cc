#include "platform/runtime_handlers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

namespace platform {

// Outside the anonymous namespace, so that the compiler cannot see every override and turn
// the call of the pure function into a call of the only one it knows.
class PureCallBase {
 public:
  PureCallBase();
  virtual ~PureCallBase() = default;
  virtual void Pure() = 0;
};

class PureCallDerived : public PureCallBase {
 public:
  void Pure() override {}
};

// Kept out of line so that the call goes through the vtable of a Base under construction.
[[gnu::noinline]] void CallPure(PureCallBase* object) { object->Pure(); }

PureCallBase::PureCallBase() { CallPure(this); }

namespace {

void WritePureCallNote() { std::fputs("handler saw pure call\n", stderr); }

void DoNothingOnInvalidParameter(const char16_t*, const char16_t*, const char16_t*, uint32_t,
                                 uintptr_t) {}

[[noreturn]] void AbortOnTerminate() { std::abort(); }

TEST(RuntimeHandlersTest, SettersReturnTheHandlerTheyReplace) {
  EXPECT_EQ(SetPureCallHandler(&WritePureCallNote), nullptr);
  EXPECT_EQ(SetPureCallHandler(nullptr), &WritePureCallNote);
  EXPECT_EQ(SetInvalidParameterHandler(&DoNothingOnInvalidParameter), nullptr);
  EXPECT_EQ(SetInvalidParameterHandler(nullptr), &DoNothingOnInvalidParameter);
  const TerminateHandler previous = SetTerminateHandler(&AbortOnTerminate);
  EXPECT_EQ(std::get_terminate(), &AbortOnTerminate);
  EXPECT_EQ(SetTerminateHandler(previous), &AbortOnTerminate);
}

TEST(RuntimeHandlersDeathTest, PureVirtualCallRunsTheInstalledHandlerThenTerminates) {
  EXPECT_DEATH(
      {
        SetPureCallHandler(&WritePureCallNote);
        PureCallDerived object;
      },
      "handler saw pure call");
  EXPECT_DEATH({ PureCallDerived object; }, "pure virtual method called");
}

}  // namespace
}  // namespace platform
