#include "platform/instance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace orv::platform {
namespace {

// A name of this test run alone, so parallel runs never meet.
std::string unique_name(const char* what) {
  static const std::string run = std::to_string(std::random_device{}());
  return std::string("Local\\OrrinvaleInstanceTest_") + what + "_" + run;
}

#ifdef _WIN32
// A second claim of the same name, from this process or another, finds it
// taken: Windows reports the existing mutex either way.
TEST(InstanceGuard, SecondClaimFindsTheNameTaken) {
  const std::string name = unique_name("taken");
  InstanceGuard first(name), second(name);
  EXPECT_EQ(first.claim(), InstanceClaim::kFirst);
  EXPECT_EQ(first.claim(), InstanceClaim::kFirst) << "a held guard stays held";
  EXPECT_EQ(second.claim(), InstanceClaim::kAlreadyRunning);
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.held());
}

// Giving the guard up frees the name for a new copy, and taking it back
// works once that copy is gone.
TEST(InstanceGuard, ReleaseFreesTheNameAndClaimTakesItBack) {
  const std::string name = unique_name("release");
  InstanceGuard old_copy(name);
  ASSERT_EQ(old_copy.claim(), InstanceClaim::kFirst);
  old_copy.release();
  EXPECT_FALSE(old_copy.held());
  {
    InstanceGuard new_copy(name);
    EXPECT_EQ(new_copy.claim(), InstanceClaim::kFirst);
    EXPECT_EQ(old_copy.claim(), InstanceClaim::kAlreadyRunning);
  }
  EXPECT_EQ(old_copy.claim(), InstanceClaim::kFirst);
}

// A copy that found the name taken must not keep it alive: once the holder
// lets go, the next copy is the first again.
TEST(InstanceGuard, RefusedClaimHoldsNothing) {
  const std::string name = unique_name("refused");
  InstanceGuard holder(name), refused(name), next(name);
  ASSERT_EQ(holder.claim(), InstanceClaim::kFirst);
  ASSERT_EQ(refused.claim(), InstanceClaim::kAlreadyRunning);
  holder.release();
  EXPECT_EQ(next.claim(), InstanceClaim::kFirst);
}

TEST(InstanceGuard, DestructionReleases) {
  const std::string name = unique_name("scope");
  {
    InstanceGuard scoped(name);
    ASSERT_EQ(scoped.claim(), InstanceClaim::kFirst);
  }
  InstanceGuard after(name);
  EXPECT_EQ(after.claim(), InstanceClaim::kFirst);
}
#else
// Without the guard every copy is the first.
TEST(InstanceGuard, EveryClaimIsFirstWithoutTheGuard) {
  InstanceGuard a(unique_name("posix")), b(unique_name("posix"));
  EXPECT_EQ(a.claim(), InstanceClaim::kFirst);
  EXPECT_EQ(b.claim(), InstanceClaim::kFirst);
}
#endif

}  // namespace
}  // namespace orv::platform
