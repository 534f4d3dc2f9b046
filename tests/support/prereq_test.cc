#include "tests/support/prereq.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace orv::testing {
namespace {

// Sets CI (or removes it) for one scope, and puts the old value back.
class ScopedCi {
 public:
  explicit ScopedCi(const std::optional<std::string>& value) {
    const char* old = std::getenv("CI");
    if (old) saved_ = old;
    set(value);
  }
  ~ScopedCi() { set(saved_); }

 private:
  static void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s("CI", value ? value->c_str() : "");  // an empty value removes it
#else
    if (value) {
      setenv("CI", value->c_str(), 1);
    } else {
      unsetenv("CI");
    }
#endif
  }
  std::optional<std::string> saved_;
};

void needs_a_widget() {
  ORV_SKIP_OR_FAIL_UNDER_CI("no widget here") << " (looked in /dev)";
  ADD_FAILURE() << "went on past the missing prerequisite";
}

TEST(Prereq, SkipsOutsideCiAndFailsUnderCi) {
  using Type = ::testing::TestPartResult::Type;
  struct Case {
    const char* name;
    std::optional<std::string> ci;
    Type expected;
  } cases[] = {
      {"no CI", std::nullopt, Type::kSkip},
      {"CI=true", "true", Type::kFatalFailure},
      {"CI=TRUE", "TRUE", Type::kFatalFailure},
      {"CI=1", "1", Type::kFatalFailure},
      {"CI=false", "false", Type::kSkip},
      {"CI=0", "0", Type::kSkip},
      {"CI=yes, not a value CI services use", "yes", Type::kSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::TestPartResultArray results;
    {
      ScopedCi ci(c.ci);
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      needs_a_widget();
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.GetTestPartResult(0).type(), c.expected);
    const std::string text = results.GetTestPartResult(0).message();
    EXPECT_NE(text.find("no widget here (looked in /dev)"), std::string::npos) << text;
    EXPECT_EQ(text.find("CI requires it") != std::string::npos, c.expected == Type::kFatalFailure) << text;
  }
}

}  // namespace
}  // namespace orv::testing
