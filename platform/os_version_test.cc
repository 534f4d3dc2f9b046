#include "platform/os_version.h"

#include <gtest/gtest.h>

namespace orv::os {
namespace {

#ifdef _WIN32
// Windows 7 SP1 is 6.1.7601; anything older is no Windows this runs on. The
// kernel's answer holds without a manifest, unlike GetVersionEx's, which
// would say 6.2 on every later Windows.
TEST(RunningVersion, TheKernelsAnswer) {
  std::optional<Version> v = running_version();
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->major > 6 || (v->major == 6 && v->minor >= 1)) << v->major << "." << v->minor;
  EXPECT_GE(v->build, 7600u);
}
#else
TEST(RunningVersion, NoneOffWindows) { EXPECT_FALSE(running_version().has_value()); }
#endif

}  // namespace
}  // namespace orv::os
