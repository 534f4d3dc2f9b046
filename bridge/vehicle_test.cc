/*
 * Pins down how repeated answers and a named VIN together decide the choice, and the exact text
 * built for a list of answers. The selection cases sit in one table, and a single loop runs each
 * row through choose_vehicle and compares kind, chosen address and list size. Rows share no state,
 * so a case can be added or moved freely.
 */
#include "bridge/vehicle.h"

#include <gtest/gtest.h>

namespace orv::bridge {
namespace {

const char* kA = "WBA8E9G51GNU12345";
const char* kB = "WBAJA5C50KG900001";

// Fills the fields these tests look at; local_ip, diagnostic_address and mac stay empty.
Answer from(const char* vin, const char* ip, const char* interface = "eth0") {
  Answer a;
  a.vin = vin;
  a.ip = ip;
  a.interface = interface;
  return a;
}

TEST(ChooseVehicle, NoneOneSeveralWithAndWithoutAVin) {
  struct Row {
    const char* name;
    std::vector<Answer> answers;
    const char* vin;
    Choice::Kind kind;
    const char* chosen;  // the address of the one chosen, or ""
    std::size_t listed;
  } rows[] = {
      {"nobody", {}, "", Choice::kNone, "", 0},
      {"nobody, a VIN named", {}, kA, Choice::kNone, "", 0},
      {"one", {from(kA, "169.254.1.2")}, "", Choice::kOne, "169.254.1.2", 1},
      {"one, its VIN named", {from(kA, "169.254.1.2")}, kA, Choice::kOne, "169.254.1.2", 1},
      {"one, another VIN named", {from(kA, "169.254.1.2")}, kB, Choice::kNotNamed, "", 1},
      {"one answering twice", {from(kA, "169.254.1.2"), from(kA, "169.254.1.2")}, "", Choice::kOne, "169.254.1.2", 1},
      {"one on two interfaces",
       {from(kA, "169.254.1.2", "eth0"), from(kA, "169.254.9.9", "eth1")},
       "",
       Choice::kOne,
       "169.254.1.2",
       1},
      {"two", {from(kA, "169.254.1.2"), from(kB, "169.254.2.2")}, "", Choice::kSeveral, "", 2},
      {"two, the first named", {from(kA, "169.254.1.2"), from(kB, "169.254.2.2")}, kA, Choice::kOne, "169.254.1.2", 2},
      {"two, the second named", {from(kA, "169.254.1.2"), from(kB, "169.254.2.2")}, kB, Choice::kOne, "169.254.2.2", 2},
      {"two, neither named",
       {from(kA, "169.254.1.2"), from(kB, "169.254.2.2")},
       "WBA00000000000000",
       Choice::kNotNamed,
       "",
       2},
      {"two, each twice",
       {from(kA, "169.254.1.2"), from(kB, "169.254.2.2"), from(kA, "169.254.1.2"), from(kB, "169.254.2.2")},
       "",
       Choice::kSeveral,
       "",
       2},
  };
  for (const Row& r : rows) {
    // Puts the row's name into any failure message, since the expectations below are shared by all
    // rows.
    SCOPED_TRACE(r.name);
    Choice c = choose_vehicle(r.answers, r.vin);
    EXPECT_EQ(c.kind, r.kind);
    // An absent vehicle reads as an empty address, which is what rows without a choice expect.
    EXPECT_EQ(c.vehicle ? c.vehicle->ip : "", r.chosen);
    EXPECT_EQ(c.answers.size(), r.listed);
  }
}

TEST(AnswersText, NamesEachVehicleWithItsAddressAndInterface) {
  EXPECT_EQ(answers_text({from(kA, "169.254.1.2"), from(kB, "169.254.2.2", "br0")}),
            "VIN WBA8E9G51GNU12345（169.254.1.2，eth0）、VIN WBAJA5C50KG900001（169.254.2.2，br0）");
  EXPECT_EQ(answers_text({}), "");
}

}  // namespace
}  // namespace orv::bridge
