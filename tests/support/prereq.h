// For tests that need something this machine may lack (rights, an IPv6
// loopback, a system feature). Where it is missing the test skips, and a
// skip shows in the run's count; under CI (CI=true) it fails instead, so a CI
// run never passes without having run the test.
//
//   if (!ipv6_loopback()) ORV_SKIP_OR_FAIL_UNDER_CI("no IPv6 loopback here");
//
// Like GTEST_SKIP() it returns from the current function and takes more text
// through <<. Facts of a platform that no machine setup changes (a check that
// has no meaning under Wine, say) are plain GTEST_SKIP()s.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace orv::testing {

// Whether CI's value asks for missing prerequisites to fail: "true" (any
// case) or "1", as CI services set it.
inline bool ci_value_is_set(const char* value) {
  if (value == nullptr) return false;
  std::string v(value);
  for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return v == "true" || v == "1";
}

inline bool under_ci() { return ci_value_is_set(std::getenv("CI")); }

inline ::testing::TestPartResult::Type missing_prerequisite_result() {
  return under_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline std::string missing_prerequisite_text(const std::string& why) {
  return under_ci() ? "prerequisite missing, and CI requires it: " + why : why;
}

}  // namespace orv::testing

#define ORV_SKIP_OR_FAIL_UNDER_CI(why)                                     \
  return GTEST_MESSAGE_("", ::orv::testing::missing_prerequisite_result()) \
         << ::orv::testing::missing_prerequisite_text(why)
