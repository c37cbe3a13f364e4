// The hook in a library loaded by a host that does not link the layer: the library's pure
// virtual calls still reach the handler. The test links only the probe library, which brings
// the layer with it behind the C++ run-time library in the process's search order, as a
// library a host loads does.
#include <gtest/gtest.h>

#include <cstdio>

extern "C" {
void PureCallProbeSetHandler(void (*handler)());
void PureCallProbeCallPureVirtual();
}

namespace {

void WritePureCallNote() { std::fputs("handler saw the library's pure call\n", stderr); }

TEST(PureCallHookDeathTest, ALibrarysPureCallReachesTheHandlerWithoutTheLayerInTheHost) {
  EXPECT_DEATH(
      {
        PureCallProbeSetHandler(&WritePureCallNote);
        PureCallProbeCallPureVirtual();
      },
      "handler saw the library's pure call");
}

}  // namespace
