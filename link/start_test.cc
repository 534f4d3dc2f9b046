// Start's request: one sequence for the window, the headless tool and the tests.
#include <gtest/gtest.h>

#include "link/link.h"

namespace orv::link {
namespace {

// The first two rows carry two faults each, so the refusal they expect pins the order of the
// checks: port, then VIN, then server.
TEST(Start, ChecksTheRequestInOrderAndLowersTheFlagWhenRefused) {
  const std::string vin = "WBA8E9G51GNU12345";
  struct Row {
    const char* name;
    StartRequest request;
    std::optional<StartRefused> refused;
  } rows[] = {
      {"no port and a short VIN: the port first", {"WBA", "h", std::nullopt, "127.0.0.1"}, StartRefused::kBadPort},
      {"a short VIN and no server: the VIN first", {"WBA8E9G51GNU1234", "", 1, "127.0.0.1"}, StartRefused::kBadVin},
      {"18 characters", {vin + "6", "h", 1, "127.0.0.1"}, StartRefused::kBadVin},
      {"only blanks", {"  \u3000 ", "h", 1, "127.0.0.1"}, StartRefused::kBadVin},
      {"a character with no one-byte form", {"WBA8E9G51GNU1234\u4e2d", "h", 1, "127.0.0.1"}, StartRefused::kBadVin},
      {"no server", {vin, " \t", 1, "127.0.0.1"}, StartRefused::kNoServer},
      {"port 0 passes", {vin, "h", 0, "127.0.0.1"}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new Link for each row: an accepted row leaves its link running, and the next request there
    // would get kAlreadyRunning.
    Link link(nullptr);
    StartResult result = link.begin(r.request);
    if (r.refused) {
      ASSERT_TRUE(std::holds_alternative<StartRefused>(result));
      EXPECT_EQ(std::get<StartRefused>(result), *r.refused);
      EXPECT_FALSE(link.state().is_running());
    } else {
      ASSERT_TRUE(std::holds_alternative<StartedRun>(result));
      EXPECT_TRUE(link.state().is_running());
      // The same valid request again, so only the run still up can be the reason for refusal.
      EXPECT_EQ(std::get<StartRefused>(link.begin(r.request)), StartRefused::kAlreadyRunning);
    }
  }
}

TEST(Start, TakesTheVinTrimmedAndUpperCased) {
  Link link(nullptr);
  // The blanks around the VIN include a tab and the wide space U+3000, which takes several bytes
  // in UTF-8.
  StartResult result = link.begin({" \twba8e9g51gnu12345\u3000", "  gw.example ", 6801, "127.0.0.9"});
  ASSERT_TRUE(std::holds_alternative<StartedRun>(result));
  const StartedRun& run = std::get<StartedRun>(result);
  EXPECT_EQ(run.vin, "WBA8E9G51GNU12345");
  EXPECT_EQ(run.server, "gw.example");
  EXPECT_EQ(run.port, 6801);
  EXPECT_EQ(run.local_ip, "127.0.0.9");
  EXPECT_EQ(run.announcement, *build_announcement("WBA8E9G51GNU12345"));
  // Only the outer blanks go; inner ones stay, and I, O and Q, which standard VINs leave out, are
  // upper-cased like other letters.
  EXPECT_EQ(normalize_vin(" i o q "), "I O Q");
}

}  // namespace
}  // namespace orv::link
