/*
 * Checks that the apartment count is kept per thread and stops at zero.
 */
#include "platform/com_apartment.h"

#include <gtest/gtest.h>

#include <future>

namespace platform {
namespace {

TEST(ComApartmentTest, CountsEachThreadsInitialisationsApart) {
  EXPECT_EQ(CoInitializeEx(nullptr, kCoinitMultithreaded), kApartmentEntered);
  EXPECT_EQ(CoInitializeEx(nullptr, kCoinitMultithreaded), kApartmentAlreadyEntered);
  // The async policy runs the lambda on another thread, whose count is still 0.
  EXPECT_EQ(std::async(std::launch::async, [] { return ApartmentInitCountForTesting(); }).get(), 0);
  EXPECT_EQ(ApartmentInitCountForTesting(), 2);
  CoUninitialize();
  CoUninitialize();
  // The third call finds 0 and changes nothing.
  CoUninitialize();
  EXPECT_EQ(ApartmentInitCountForTesting(), 0);
}

}  // namespace
}  // namespace platform
