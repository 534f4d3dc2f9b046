#include "app/win32/wow64_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace orv::app::win32 {
namespace {

HANDLE g_asked = nullptr;

BOOL WINAPI says_wow64(HANDLE process, PBOOL out) {
  g_asked = process;
  *out = TRUE;
  return TRUE;
}
BOOL WINAPI says_native(HANDLE, PBOOL out) {
  *out = FALSE;
  return TRUE;
}
BOOL WINAPI fails_saying_wow64(HANDLE, PBOOL out) {
  *out = TRUE;  // a failed call's answer is not to be believed
  return FALSE;
}

TEST(Wow64Guard, StopsOnlyWhereTheSystemSaysWow64) {
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));
  EXPECT_TRUE(runs_under_wow64(says_wow64, process));
  EXPECT_EQ(g_asked, process);
  EXPECT_FALSE(runs_under_wow64(says_native, process));
}

TEST(Wow64Guard, RunsWhenItCannotTell) {
  EXPECT_FALSE(runs_under_wow64(nullptr, GetCurrentProcess()));
  EXPECT_FALSE(runs_under_wow64(fails_saying_wow64, GetCurrentProcess()));
}

TEST(Wow64Guard, ThisBuildRunsHere) {
  // The 64-bit build under a 64-bit Wine: never WOW64, so never stopped.
  if (sizeof(void*) == 8) {
    EXPECT_FALSE(refuse_under_wow64());
  } else {
    GTEST_SKIP() << "a 32-bit build is not run here";
  }
}

}  // namespace
}  // namespace orv::app::win32
