/*
 * Collects delivered text in a vector to check its encoding and that null texts deliver nothing.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

void Capture(void* context, std::string_view text) {
  // Copies the text, since a wide text's view points into a string local to DebugOutputWide.
  static_cast<std::vector<std::string>*>(context)->emplace_back(text);
}

TEST(DebugOutputTest, InstalledSinkReceivesNarrowAndWideTextAsUtf8) {
  std::vector<std::string> seen;
  SetDebugOutputSinkForTesting(&Capture, &seen);
  DebugOutput("plain");
  DebugOutputWide(u"caf\u00E9");
  DebugOutput(nullptr);
  DebugOutputWide(nullptr);
  // Ends the sink's use of seen's address; the next text must bypass Capture.
  SetDebugOutputSinkForTesting(nullptr, nullptr);
  DebugOutput("to stderr, not captured\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"plain", "caf\xC3\xA9"}));
}

}  // namespace
}  // namespace platform
