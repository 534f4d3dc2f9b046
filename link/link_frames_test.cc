#include "link/link_frames.h"

#include <gtest/gtest.h>

namespace orv::link {
namespace {

Bytes bytes(std::string_view hex) { return from_hex(hex); }
Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IdentificationRequest, RecognisesOnlySixBytesWithZeroLength) {
  struct Row {
    const char* name;
    Bytes datagram;
    bool expected;
  } rows[] = {
      {"usual request", bytes("00 00 00 00 00 11"), true},
      {"control word not examined", bytes("00 00 00 00 00 00"), true},
      {"seven bytes", bytes("00 00 00 00 00 11 00"), false},
      {"length not zero", bytes("00 00 00 01 00 11"), false},
      {"five bytes", bytes("00 00 00 00 00"), false},
      {"empty", {}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_identification_request(r.datagram), r.expected);
  }
}

TEST(Announcement, FixedHeadThenTheVinBytes) {
  auto a = build_announcement("WBA12345678901234");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), kAnnouncementSize);
  EXPECT_EQ(to_hex(std::span(*a).first(6)), "000000320011");
  EXPECT_EQ(std::string(a->begin() + 6, a->begin() + 39), "DIAGADR10BMWMAC001A37DE7DFABMWVIN");
  EXPECT_EQ(std::string(a->begin() + 39, a->end()), "WBA12345678901234");
}

TEST(Announcement, LatinOneCharactersBecomeSingleBytesOthersHaveNoForm) {
  // "Ä" is U+00C4: one byte 0xC4 on the wire.
  auto a = build_announcement(
      "\xC3\x84"
      "BCDEFGHJKLMNPRST");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), kAnnouncementSize);
  EXPECT_EQ((*a)[39], 0xC4);
  EXPECT_FALSE(
      build_announcement("\xE4\xB8\xAD"
                         "BCDEFGHJKLMNPRST"));             // U+4E2D
  EXPECT_FALSE(build_announcement("WBA1234567890123"));    // 16
  EXPECT_FALSE(build_announcement("WBA123456789012345"));  // 18
}

TEST(Announcement, ParsedBackIntoVinAddressAndMac) {
  auto built = build_announcement("WBA8E9G51GNU12345");
  ASSERT_TRUE(built);
  auto a = parse_announcement(*built);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->vin, "WBA8E9G51GNU12345");
  EXPECT_EQ(a->diagnostic_address, "10");
  EXPECT_EQ(a->mac, "001A37DE7DFA");
  EXPECT_TRUE(is_identification_request(identification_request()));

  // A gateway that writes another address and leaves out the MAC still
  // announces its VIN (diagnosis/diagnosis_net_test.cc holds the VIN's own table).
  Bytes odd = make_frame(kControlAnnouncement,
                         from_hex(to_hex(std::vector<std::uint8_t>(
                             {'D',  'I', 'A', 'G', 'A', 'D', 'R', '4', '0', 'B', 'M', 'W', 'V', 'I', 'N', 'W', 'B', 'A',
                              0x01, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', 0xFF}))));
  auto o = parse_announcement(odd);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->vin, "WBA?1234567890123");
  EXPECT_EQ(o->diagnostic_address, "40");
  EXPECT_EQ(o->mac, "");
}

TEST(VinRequest, IsTheElevenBytesOfTheReadByIdentifier) {
  EXPECT_EQ(to_hex(vin_read_request()),
            "0000000500"
            "01f41022f190");
}

TEST(FindVin, Table) {
  const Bytes head = bytes("00 00 00 16 00 01 10 F4 62 F1 90");
  struct Row {
    const char* name;
    Bytes reply;
    std::optional<std::string> expected;
  } rows[] = {
      {"positive response", cat(head, ascii("WBA12345678901234")), "WBA12345678901234"},
      {"digit right before the vin shifts the match",
       cat(bytes("00 00 00 16 00 01 10 F4 62 F1 39"), ascii("WBA12345678901234")), "9WBA1234567890123"},
      {"longer run takes its first 17", ascii("ABCDEFGHJKLMNPRSTUV"), "ABCDEFGHJKLMNPRST"},
      {"sixteen only", cat(head, ascii("WBA1234567890123")), std::nullopt},
      {"broken by lower case", ascii("WBA12345a78901234567"), std::nullopt},
      {"broken by I", ascii("WBA12345I7890123456"), std::nullopt},
      {"broken by O", ascii("WBA12345O7890123456"), std::nullopt},
      {"broken by Q", ascii("WBA12345Q7890123456"), std::nullopt},
      {"high byte breaks a run", cat(ascii("WBA12345"), cat(bytes("C1"), ascii("789012345"))), std::nullopt},
      {"control byte breaks a run", cat(ascii("WBA12345"), cat(bytes("0A"), ascii("789012345"))), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(find_vin(r.reply), r.expected);
  }
}

TEST(Hex, RoundTripsAndIgnoresBlanks) {
  EXPECT_EQ(to_hex(from_hex("00 ff 7A")), "00ff7a");
  EXPECT_EQ(from_hex(response_hex).size(), 39u);
}

TEST(FrameHeader, ReadsAndMakesFrames) {
  Bytes f = make_frame(0x0002, bytes("F4 10 22 F1 90"));
  EXPECT_EQ(to_hex(f), "000000050002f41022f190");
  auto h = read_header(f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, 5u);
  EXPECT_EQ(h->control, 2);
  EXPECT_FALSE(read_header(bytes("00 00 00 05 00")));
}

TEST(FrameHeader, TakesWholeFramesOffTheFront) {
  Bytes buf = cat(make_frame(0x0002, bytes("F4 10")), bytes("00 00 00 03 00 01 10"));
  auto first = take_frame(buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->control, 2);
  EXPECT_EQ(to_hex(first->payload), "f410");
  EXPECT_FALSE(take_frame(buf));  // the second is still short of two bytes
  EXPECT_EQ(buf.size(), 7u);
  buf.push_back(0xF4);
  buf.push_back(0x62);
  auto second = take_frame(buf);
  ASSERT_TRUE(second);
  EXPECT_EQ(to_hex(second->payload), "10f462");
  EXPECT_TRUE(buf.empty());
}

}  // namespace
}  // namespace orv::link
