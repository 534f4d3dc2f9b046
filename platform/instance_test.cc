#include "platform/instance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv::platform {
namespace {

// A name of this test run alone, so parallel runs never meet.
std::string unique_name(const char* what) {
  static const std::string run = std::to_string(std::random_device{}());
  return std::string("Local\\OrrinvaleInstanceTest_") + what + "_" + run;
}

TEST(InstanceGuard, EachCreateResultMeansOneClaim) {
  struct Case {
    bool got_handle;
    MutexError error;
    InstanceClaim want;
  };
  const Case cases[] = {
      {true, MutexError::kNone, InstanceClaim::kFirst},
      {true, MutexError::kAlreadyExists, InstanceClaim::kAlreadyRunning},
      {true, MutexError::kOther, InstanceClaim::kFirst},
      // An elevated copy's or another user's mutex: that copy is running.
      {false, MutexError::kAccessDenied, InstanceClaim::kAlreadyRunning},
      {false, MutexError::kAlreadyExists, InstanceClaim::kUnavailable},
      {false, MutexError::kOther, InstanceClaim::kUnavailable},
      {false, MutexError::kNone, InstanceClaim::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.got_handle ? "handle" : "no handle") + ", error " +
                 std::to_string(static_cast<int>(c.error)));
    EXPECT_EQ(claim_for(c.got_handle, c.error), c.want);
  }
}

#ifdef _WIN32
// A copy running elevated or as another user made the mutex with a DACL
// that keeps us out: creating it again is refused, and that copy counts as
// running. An empty DACL stands in for it here.
TEST(InstanceGuard, AMutexWeMayNotOpenMeansAnotherCopyRuns) {
  const std::string name = unique_name("denied");
  const std::wstring wide(name.begin(), name.end());
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ACL acl;
  ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE other = CreateMutexW(&sa, FALSE, wide.c_str());
  ASSERT_NE(other, nullptr) << GetLastError();
  HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  if (probe) {
    CloseHandle(probe);
    CloseHandle(other);
    GTEST_SKIP() << "this system does not keep a mutex's DACL";
  }
  {
    InstanceGuard guard(name);
    EXPECT_EQ(guard.claim(), InstanceClaim::kAlreadyRunning);
    EXPECT_FALSE(guard.held());
  }
  CloseHandle(other);
  InstanceGuard after(name);
  EXPECT_EQ(after.claim(), InstanceClaim::kFirst) << "the name is free once that copy ends";
}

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
