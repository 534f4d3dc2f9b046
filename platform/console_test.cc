#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orv::console {
namespace {

#ifdef _WIN32
// The command line ctest gives is plain ASCII, so the C library's own
// reading of it must agree with the wide one.
TEST(Arguments, AreTheCommandLinesAfterTheProgramsName) {
  std::vector<std::string> args = arguments(__argc, __argv);
  ASSERT_EQ(args.size(), static_cast<std::size_t>(__argc - 1));
  for (int i = 1; i < __argc; ++i) EXPECT_EQ(args[static_cast<std::size_t>(i - 1)], __argv[i]);
}
#else
TEST(Arguments, AreTheOnesAfterTheProgramsName) {
  char prog[] = "orrinvale-bridge", a[] = "--interface", b[] = "以太网";
  char* argv[] = {prog, a, b, nullptr};
  EXPECT_EQ(arguments(3, argv), (std::vector<std::string>{"--interface", "以太网"}));
  EXPECT_TRUE(arguments(0, argv + 3).empty());
}
#endif

}  // namespace
}  // namespace orv::console
