/*
 * Tests the server history from file bytes to entries and back: tables of inputs for loading and
 * saving, then saves that break off, the choice of folder, and the making, ordering and splitting
 * of entries. Tests that touch the disk make a TempDir of their own and go through load_servers,
 * save_servers and locate_config as a caller would. The interrupted saves pass in a SaveEnv that
 * wraps the real one: FaultEnv and the FaultFile it hands out ask one FaultPlan, owned by the test
 * body, whether a step may go ahead. BusyRenameEnv refuses only the rename and logs the calls, so
 * that their order can be compared.
 */
#include "history/server_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/atomic_save.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace orv::history {
namespace {

using fs::kReplaceAttempts;
using fs::kReplaceRetryMs;
using fs::SaveEnv;
using fs::SaveFile;
using fs::temp_path_for;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using Servers = std::vector<std::string>;

Servers numbered(int count) {
  Servers out;
  for (int i = 1; i <= count; ++i) out.push_back("10.0.0." + std::to_string(i) + ":6801");
  return out;
}

// `rest` is taken by value, so the caller's list stays as it was.
Servers with_head(std::string head, Servers rest) {
  rest.insert(rest.begin(), std::move(head));
  return rest;
}

// {"servers": ["...", ...]}; substr(13) of it is the array's contents and the end.
std::string json_list(const Servers& servers) {
  // Nothing is escaped here, so the entries must not hold quotes, backslashes or control
  // characters.
  std::string out = "{\"servers\": [";
  for (std::size_t i = 0; i < servers.size(); ++i) out += (i ? ", \"" : "\"") + servers[i] + "\"";
  return out + "]}";
}

// `depth` arrays, each holding the next, around `inner`.
std::string nested_arrays(int depth, const std::string& inner = "") {
  // nested_arrays(2, "x") gives "[[x]]".
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// {"a": {"a": ... {} ...}} with `depth` objects in all.
std::string nested_objects(int depth) {
  std::string out;
  // Counts from 1 because the innermost "{}" is an object too: depth 3 gives {"a": {"a": {}}},
  // with two closing braces added. The depth must be at least 1, or the count of closing braces
  // would wrap to a huge size.
  for (int i = 1; i < depth; ++i) out += "{\"a\": ";
  return out + "{}" + std::string(static_cast<std::size_t>(depth - 1), '}');
}

// The same bytes on every run, so a failing row can be replayed.
std::string random_bytes(std::size_t n, unsigned seed) {
  // The standard fixes this engine's sequence for a seed, but not how the distribution maps it, so
  // another standard library may give other bytes.
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(byte(gen));
  return out;
}

// Printable ASCII with JSON's punctuation well represented: valid UTF-8,
// so it gets past the encoding check to the parser.
std::string random_json_like(std::size_t n, unsigned seed) {
  static constexpr char kAlphabet[] = "{}[]:,\"\\ 0123456789.eE+-abcdefnrtul";
  std::mt19937 gen(seed);
  // The bounds are inclusive and sizeof counts the literal's closing NUL, so the last usable index
  // is sizeof - 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out(n, ' ');
  for (char& c : out) c = kAlphabet[pick(gen)];
  // The leading brace opens the top object, so the parse gets past the check for a top-level
  // object. The result is n + 1 bytes long.
  return "{" + out;
}

// ---- Load ----------------------------------------------------------------

struct LoadCase {
  // Becomes the test's name, so it must be unique in the table and made of letters, digits and
  // underscores.
  const char* name;
  std::optional<std::string> file;  // absent: no file at all
  // Stays empty in the failing rows, since a load that fails returns no entries.
  Servers want;
  bool fails;
  const char* error_has = nullptr;  // a failure's text must contain this
};

// Far past kMaxNesting, so these rows pass only if the reader gives up early on, and does not
// follow the brackets down to the end.
constexpr int kDeep = 100000;
// The servers array sits at depth 2; elements may nest up to the bound.
const std::string kAtTheBound = nested_arrays(kMaxNesting - 2, R"("b:2")");

// Two rows pin the nesting bound of 32. The top object is depth 1 and the servers array depth 2,
// so the 30 arrays of kAtTheBound reach exactly 32 and load; one more bracket makes 33 and is
// refused. The "b:2" inside is not kept, because only strings directly in the servers array count.
// In CapCountsKeptEntriesNotElements "x", the second "a:1" and 5 take no place, so "a:1" plus 49
// numbered entries fill the 50.
const LoadCase kLoadCases[] = {
    {"MissingFile", std::nullopt, {}, false},
    {"KeepsFirstOfEachValidString",
     R"({"servers": [6801, "no-colon", "10.0.0.1:6801", "10.0.0.1:6801"]})",
     {"10.0.0.1:6801"},
     false},
    {"SkipsNonStringsAndKeepsOrder",
     R"({"servers": ["b:2", null, true, {"x": "c:3"}, ["d:4"], "a:1", "b:2"]})",
     {"b:2", "a:1"},
     false},
    {"SixtyEntriesKeepFirstFifty", json_list(numbered(60)), numbered(50), false},
    {"CapCountsKeptEntriesNotElements", R"({"servers": ["x", "a:1", "a:1", 5, )" + json_list(numbered(50)).substr(13),
     with_head("a:1", numbered(49)), false},
    {"NonAsciiAndEscapes",
     R"({"servers": ["诊断服务器:6801", "a\"b\\c\u00e9:1"]})",
     {"诊断服务器:6801", "a\"b\\c\xC3\xA9:1"},
     false},
    {"MissingMemberIsEmpty", R"({"other": 1})", {}, false},
    {"EmptyArray", R"({"servers": []})", {}, false},
    {"StringIsListOfOne", R"({"servers": "10.0.0.1:6801"})", {"10.0.0.1:6801"}, false},
    {"StringWithoutColonIsEmpty", R"({"servers": "nothing"})", {}, false},
    {"NumberFails", R"({"servers": 6801})", {}, true},
    {"TrueFails", R"({"servers": true})", {}, true},
    {"FalseFails", R"({"servers": false})", {}, true},
    {"NullFails", R"({"servers": null})", {}, true},
    {"ObjectFails", R"({"servers": {"a:1": "b:2"}})", {}, true},
    {"ByteOrderMarkFails", "\xEF\xBB\xBF{\"servers\": [\"a:1\"]}", {}, true},
    {"InvalidUtf8Fails", "{\"servers\": [\"a\xFF:1\"]}", {}, true},
    {"Utf16SurrogateBytesFail", "{\"servers\": [\"\xED\xA0\x80:1\"]}", {}, true},
    {"InvalidJsonFails", R"({"servers": ["a:1",]})", {}, true},
    {"TrailingGarbageFails", R"({"servers": ["a:1"]} x)", {}, true},
    {"EmptyFileFails", "", {}, true},
    {"TopLevelArrayFails", R"(["a:1"])", {}, true},
    {"TopLevelStringFails", R"("a:1")", {}, true},
    {"LaterServersMemberWins", R"({"servers": 5, "servers": ["a:1"]})", {"a:1"}, false},
    {"LaterServersMemberFailsAlone", R"({"servers": ["a:1"], "servers": null})", {}, true},
    // Numbers nlohmann cannot hold: out_of_range, not parse_error.
    {"HugeNumberAloneFails", "1e400", {}, true, "1e400"},
    {"HugeNumberInListFails", R"({"servers": ["a:1", 1e400]})", {}, true, "1e400"},
    {"HugeNegativeNumberFails", R"({"servers": -1e400})", {}, true, "1e400"},
    {"HugeNumberElsewhereFails", R"({"x": 1e999, "servers": ["a:1"]})", {}, true, "1e999"},
    {"LongIntegerIsJustANumber", R"({"servers": [123456789012345678901234567890, "a:1"]})", {"a:1"}, false},
    // Nesting is bounded wherever it happens.
    {"DeepArrayInServersFails", R"({"servers": )" + nested_arrays(kDeep) + "}", {}, true, "嵌套"},
    {"DeepArrayElementFails", R"({"servers": ["a:1", )" + nested_arrays(kDeep) + "]}", {}, true, "嵌套"},
    {"DeepObjectInOtherMemberFails",
     R"({"other": )" + nested_objects(kDeep) + R"(, "servers": ["a:1"]})",
     {},
     true,
     "嵌套"},
    // Refused at its first bracket, before any depth: the top is no object.
    {"DeepArrayAtTopFails", nested_arrays(kDeep), {}, true, "顶层不是 JSON 对象"},
    {"DeepObjectAtTopFails", nested_objects(kDeep), {}, true, "嵌套"},
    {"UnclosedDeepArrayFails", R"({"servers": )" + std::string(kDeep, '['), {}, true, "嵌套"},
    {"NestingAtTheBoundLoads", R"({"servers": ["a:1", )" + kAtTheBound + "]}", {"a:1"}, false},
    {"NestingPastTheBoundFails", R"({"servers": ["a:1", [)" + kAtTheBound + "]]}", {}, true, "嵌套"},
    // The parser quotes the bytes it stopped at, which may end inside a character.
    {"CutCharacterInErrorText", "{\"servers\": tr\xC3\xA9}", {}, true, "JSON"},
    {"CutCharacterAfterBomLikeStart", "\xEF\xB3\xBF", {}, true, "JSON"},
    {"RandomBytesFail", random_bytes(4096, 8), {}, true},
    {"RandomBytesAfterBraceFail", "{\"servers\": [" + random_bytes(4096, 9), {}, true},
    {"RandomJsonLikeTextFails", random_json_like(4096, 10), {}, true},
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

// One body serves good and bad files alike: both the list and the presence of an error are checked
// for every row, so a failure that still returned entries would show.
TEST_P(LoadTest, ReadsTheFile) {
  const LoadCase& c = GetParam();
  TempDir dir;
  auto file = dir.path() / kConfigFileName;
  // Tests presence, not content: EmptyFileFails holds an empty string and still gets a file of 0
  // bytes, while MissingFile gets none and must load as an empty history.
  if (c.file) write_bytes(file, *c.file);

  LoadResult got = load_servers(file);

  EXPECT_THAT(got.servers, ElementsAreArray(c.want));
  EXPECT_EQ(got.error.has_value(), c.fails) << got.error.value_or("");
  if (got.error) {
    EXPECT_FALSE(got.error->empty());
    // It goes into the log as it is.
    EXPECT_TRUE(text::is_valid_utf8(*got.error)) << *got.error;
    // Rows without an expected text hold a null pointer here, from which no string to search for
    // could be built.
    if (c.error_has) {
      EXPECT_THAT(*got.error, HasSubstr(c.error_has));
    }
  }
  // Loading never rewrites the file.
  if (c.file) {
    EXPECT_EQ(read_bytes(file), *c.file);
  }
}

// The generator turns the row's name into the test's name, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Files, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The path exists, so this is not the missing file that counts as an empty history. The texts from
// parse_servers do not name the file, so finding the path in the message shows that load_servers
// failed at the reading step.
TEST(LoadErrorText, NamesTheFileWhenTheOsRefusesIt) {
  TempDir dir;
  auto file = dir.path() / kConfigFileName;
  std::filesystem::create_directory(file);  // a folder where the file should be

  LoadResult got = load_servers(file);

  EXPECT_TRUE(got.servers.empty());
  ASSERT_TRUE(got.error);
  EXPECT_THAT(*got.error, HasSubstr(fs::path_to_utf8(file)));
}

// ---- Save ----------------------------------------------------------------

constexpr char kControls[] = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\0:1";

// `bytes` is the whole file expected for `servers`, with CR LF between lines and no line end after
// the last brace.
struct SaveCase {
  const char* name;
  Servers servers;
  std::string bytes;
};

const SaveCase kSaveCases[] = {
    {"TwoEntries",
     {"10.0.0.1:6801", "example.com:13400"},
     "{\r\n  \"servers\": [\r\n    \"10.0.0.1:6801\",\r\n    \"example.com:13400\"\r\n  ]\r\n}"},
    {"OneEntry", {"a:1"}, "{\r\n  \"servers\": [\r\n    \"a:1\"\r\n  ]\r\n}"},
    {"EmptyList", {}, "{\r\n  \"servers\": []\r\n}"},
    {"NonAsciiRaw",
     {"诊断服务器:6801"},
     "{\r\n  \"servers\": [\r\n    \"\xE8\xAF\x8A\xE6\x96\xAD\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8:6801\"\r\n"
     "  ]\r\n}"},
    {"Escapes",
     {std::string(kControls, sizeof kControls - 1)},
     "{\r\n  \"servers\": [\r\n"
     "    \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000:1\"\r\n"
     "  ]\r\n}"},
};

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

// The way back works only for lists that loading leaves alone: distinct entries with a ':' and at
// most kMaxEntries of them. A new row must keep to that.
TEST_P(SaveTest, WritesExactBytesThatLoadBack) {
  const SaveCase& c = GetParam();
  TempDir dir;
  auto file = dir.path() / kConfigFileName;
  // Gives the save a file to replace; the byte comparison below then also shows that nothing of
  // the old content is left.
  write_bytes(file, "previous content");

  ASSERT_EQ(save_servers(file, c.servers), std::nullopt);

  EXPECT_EQ(read_bytes(file), c.bytes);
  EXPECT_EQ(serialize_servers(c.servers), c.bytes);
  // The temporary file must be gone after a successful save.
  EXPECT_THAT(dir.names(), ElementsAre(kConfigFileName));
  LoadResult back = load_servers(file);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_THAT(back.servers, ElementsAreArray(c.servers));
}

INSTANTIATE_TEST_SUITE_P(Lists, SaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder "gone" is never made, and saving does not make it. The message is searched for the
// temporary path, which save_servers names whichever step fails; the target itself is named only
// for the replace step.
TEST(SaveErrorText, MissingFolderFailsAndNamesTheFile) {
  TempDir dir;
  auto file = dir.path() / "gone" / kConfigFileName;

  auto error = save_servers(file, {"a:1"});

  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr(fs::path_to_utf8(temp_path_for(file))));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A save cut short at each of its steps, either by an error it sees (fail) or
// by the process dying there (crash: that step and everything after it never
// reach the disk; a crash inside the write leaves half the bytes).
enum class Step { create, write, sync, close, replace };
// `none` lets the save through, whatever step the plan names.
enum class Fault { none, fail, crash };

// Shared by reference between the environment and the file it creates, so that a crash in the
// file's write also stops the environment's later calls. It must outlive both.
struct FaultPlan {
  Step at;
  Fault how;
  bool fired = false;
  bool crashed = false;

  // True when the step must not go ahead. A failing step fails every time
  // it is tried, so a retried rename fails to the end.
  bool stops(Step step, std::string* error) {
    // A crash latches: with {Step::write, Fault::crash} the write sets `crashed`, and from then on
    // every step is stopped, although it no longer equals `at`. With Fault::fail `crashed` stays
    // false, so the other steps and the cleanup still work.
    if (crashed || (how != Fault::none && step == at)) {
      fired = true;
      crashed = crashed || how == Fault::crash;
      *error = "injected fault";
      return true;
    }
    return false;
  }
};

// Owns the real file and passes a call on only when the plan allows it.
class FaultFile final : public SaveFile {
 public:
  FaultFile(std::unique_ptr<SaveFile> real, FaultPlan& plan) : real_(std::move(real)), plan_(plan) {}
  bool write(std::string_view bytes, std::string* error) override {
    // Must come before stops(), which sets `crashed` and would make this condition false. Half is
    // rounded down, so 7 bytes leave 3 on disk. A plain failure writes nothing.
    if (plan_.how == Fault::crash && !plan_.crashed && plan_.at == Step::write) {
      std::string ignored;
      // The real write's own error is dropped, since the caller is to see the injected one.
      real_->write(bytes.substr(0, bytes.size() / 2), &ignored);
    }
    // The && keeps the real write from running once the plan has refused, so `error` still holds
    // the injected text.
    return !plan_.stops(Step::write, error) && real_->write(bytes, error);
  }
  bool sync(std::string* error) override { return !plan_.stops(Step::sync, error) && real_->sync(error); }
  bool close(std::string* error) override { return !plan_.stops(Step::close, error) && real_->close(error); }

 private:
  std::unique_ptr<SaveFile> real_;
  FaultPlan& plan_;
};

class FaultEnv final : public SaveEnv {
 public:
  explicit FaultEnv(FaultPlan& plan) : plan_(plan) {}
  std::unique_ptr<SaveFile> create(const std::filesystem::path& file, std::string* error) override {
    // Refused before the real create runs, so no temporary file appears on disk for this step.
    if (plan_.stops(Step::create, error)) return nullptr;
    auto real = SaveEnv::real().create(file, error);
    if (!real) return nullptr;
    // Wraps the real file so that write, sync and close ask the same plan.
    return std::make_unique<FaultFile>(std::move(real), plan_);
  }
  bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) override {
    return !plan_.stops(Step::replace, error) && SaveEnv::real().replace(from, to, error);
  }
  bool remove(const std::filesystem::path& file, std::string* error) override {
    // Cleanup is not a step under test, but a dead process cleans nothing.
    if (plan_.crashed) return false;
    // After a plain failure the process lives on, so the real removal runs and the test can expect
    // the temporary file to be gone.
    return SaveEnv::real().remove(file, error);
  }
  // A failing rename is tried again to the last attempt; real pauses would add 4 times 100 ms to
  // such a case.
  void pause(int) override {}

 private:
  FaultPlan& plan_;
};

struct InterruptCase {
  Step at;
  Fault how;
};

std::string interrupt_name(const ::testing::TestParamInfo<InterruptCase>& info) {
  // Both arrays are indexed by the enumerators' values, so they must keep the order of Step and
  // Fault and grow with them. {Step::sync, Fault::crash} reads index 2 in both and gives
  // "CrashSync".
  static const char* const kSteps[] = {"Create", "Write", "Sync", "Close", "Replace"};
  static const char* const kFaults[] = {"None", "Fail", "Crash"};
  return std::string(kFaults[static_cast<int>(info.param.how)]) + kSteps[static_cast<int>(info.param.at)];
}

class InterruptedSaveTest : public ::testing::TestWithParam<InterruptCase> {};

// Saves a first list for real, breaks the second save at the chosen step, and then saves once more
// without faults in the same folder, so the last save meets whatever the broken one left.
TEST_P(InterruptedSaveTest, KeepsThePreviousFileWhole) {
  const InterruptCase& c = GetParam();
  TempDir dir;
  auto file = dir.path() / kConfigFileName;
  const Servers before = {"old.example:6801", "10.0.0.9:13400"};
  ASSERT_EQ(save_servers(file, before), std::nullopt);
  const std::string before_bytes = read_bytes(file);
  const Servers after = {"new.example:6801", "old.example:6801", "10.0.0.9:13400"};

  FaultPlan plan{c.at, c.how};
  FaultEnv env(plan);
  auto error = save_servers(file, after, env);

  // The case without a fault shows that the wrappers themselves do not disturb a save; otherwise
  // the failures below could come from them.
  if (c.how == Fault::none) {
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(read_bytes(file), serialize_servers(after));
    EXPECT_THAT(dir.names(), ElementsAre(kConfigFileName));
    return;
  }
  ASSERT_TRUE(error);
  // save_servers ends its message with the reason from the failed step, so the injected text must
  // come through.
  EXPECT_THAT(*error, HasSubstr("injected fault"));
  EXPECT_EQ(read_bytes(file), before_bytes);
  EXPECT_THAT(load_servers(file).servers, ElementsAreArray(before));
  // A failure must clean up after itself; a crash cannot, because remove is refused too. A crash
  // at create is left out of the second check, since the real file was never made.
  if (c.how == Fault::fail) {
    EXPECT_THAT(dir.names(), ElementsAre(kConfigFileName));
  } else if (c.at != Step::create) {
    EXPECT_TRUE(std::filesystem::exists(temp_path_for(file)));  // the crash left its debris
  }

  // A leftover temporary file from a crash does not stand in the next save's way.
  ASSERT_EQ(save_servers(file, after), std::nullopt);
  EXPECT_EQ(read_bytes(file), serialize_servers(after));
  // With one name left, the debris of a crash is gone as well.
  EXPECT_THAT(dir.names(), ElementsAre(kConfigFileName));
}

std::vector<InterruptCase> interrupt_cases() {
  // One case is enough for Fault::none, as `at` has no effect there. With 2 faults at 5 steps
  // each, the list comes to 11.
  std::vector<InterruptCase> out{{Step::create, Fault::none}};
  for (Fault how : {Fault::fail, Fault::crash}) {
    for (Step at : {Step::create, Step::write, Step::sync, Step::close, Step::replace}) {
      out.push_back({at, how});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EachStep, InterruptedSaveTest, ::testing::ValuesIn(interrupt_cases()), interrupt_name);

// The final rename, refused a number of times first (as while a virus
// scanner holds the new file), then let through.
class BusyRenameEnv final : public SaveEnv {
 public:
  // `refusals` is how many calls of replace fail before one is let through.
  explicit BusyRenameEnv(int refusals) : refusals_(refusals) {}
  std::unique_ptr<SaveFile> create(const std::filesystem::path& file, std::string* error) override {
    // The real file is returned unwrapped, so its write, sync and close do not show up in
    // `events`.
    events.push_back("create");
    return SaveEnv::real().create(file, error);
  }
  bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) override {
    events.push_back("replace");
    // The reason carries the count before it drops: 3 refusals say "busy 3", "busy 2" and "busy
    // 1", and the fourth call does the real rename.
    if (refusals_ > 0) {
      *error = "busy " + std::to_string(refusals_--);
      return false;
    }
    return SaveEnv::real().replace(from, to, error);
  }
  bool remove(const std::filesystem::path& file, std::string* error) override {
    events.push_back("remove");
    return SaveEnv::real().remove(file, error);
  }
  // Records the wait instead of sitting through it, so the test sees the length asked for without
  // losing time.
  void pause(int ms) override { events.push_back("pause " + std::to_string(ms)); }

  // The calls in the order they came, read by the test after the save.
  std::vector<std::string> events;

 private:
  int refusals_;
};

TEST(SaveRetry, TheRenameIsTriedAFewTimesAbout100msApart) {
  struct Case {
    int refusals;
    bool saved;
  };
  const Case cases[] = {
      {0, true}, {1, true}, {kReplaceAttempts - 1, true}, {kReplaceAttempts, false}, {kReplaceAttempts + 3, false}};
  // The expected "pause 100" and the number of tries rest on these two values, so a change to
  // either stops the test here with a clear message.
  ASSERT_EQ(kReplaceAttempts, 5);
  ASSERT_EQ(kReplaceRetryMs, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE("refused " + std::to_string(c.refusals) + " times");
    TempDir dir;
    const auto file = dir.path() / kConfigFileName;
    write_bytes(file, "old");
    BusyRenameEnv env(c.refusals);

    auto error = save_servers(file, {"a:1"}, env);

    // The try after the last refusal succeeds, unless the attempts run out first: 4 refusals need
    // 5 tries and save, while 5 or 8 refusals stop at 5 tries and fail.
    const int tries = std::min(c.refusals + 1, kReplaceAttempts);
    std::vector<std::string> want{"create"};
    for (int i = 0; i < tries; ++i) {
      // Pauses stand only between tries, not before the first or after the last.
      if (i > 0) want.push_back("pause 100");
      want.push_back("replace");
    }
    // The temporary file is removed only when the save gives up; a successful rename has already
    // taken it away.
    if (!c.saved) want.push_back("remove");
    EXPECT_THAT(env.events, ElementsAreArray(want));
    EXPECT_THAT(dir.names(), ElementsAre(kConfigFileName));
    if (c.saved) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(read_bytes(file), serialize_servers({"a:1"}));
    } else {
      ASSERT_TRUE(error);
      // The last refusal's reason, after the usual words.
      EXPECT_THAT(*error, HasSubstr("替换"));
      // Of 8 refusals the five tries see "busy 8" down to "busy 4", and 8 - 5 + 1 is 4. An earlier
      // try's reason would give a higher number.
      EXPECT_THAT(*error, ::testing::EndsWith("：busy " + std::to_string(c.refusals - kReplaceAttempts + 1)));
      EXPECT_EQ(read_bytes(file), "old");
    }
  }
}

// ---- Where the file lives --------------------------------------------------

TEST(ConfigLocation, ChosenFromTheProgramFolderAndTheLocalFile) {
  // choose_config_location only compares and copies its arguments, so neither path has to exist.
  const std::filesystem::path beside = fs::path_from_utf8("C:/Program Files/Orrinvale/server_config.json");
  const std::filesystem::path local = fs::path_from_utf8("C:/Users/张/AppData/Local/Orrinvale/server_config.json");
  struct Case {
    const char* name;
    bool writable;
    // False passes an empty path, the sign that the local application data folder is unknown.
    bool local_known;
    bool local_exists;
    ConfigLocation want;
  };
  // Reading and saving part ways in one row only: the program folder is protected, the local
  // folder is known and its file is not there yet. That row reads beside the program and saves to
  // the local folder.
  const Case cases[] = {
      {"WritableFolderChangesNothing", true, true, false, {beside, beside, false}},
      {"WritableFolderEvenWithALocalFile", true, true, true, {beside, beside, false}},
      {"ProtectedFolderUsesTheLocalFile", false, true, true, {local, local, true}},
      {"ProtectedFolderReadsBesideUntilTheLocalFileExists", false, true, false, {beside, local, true}},
      {"NoLocalFolderKnownStaysBeside", false, false, false, {beside, beside, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        choose_config_location(beside, c.local_known ? local : std::filesystem::path(), c.writable, c.local_exists),
        c.want);
  }
}

TEST(ConfigLocation, AWritableProgramFolderKeepsTheFileBesideIt) {
  TempDir program, appdata;
  const auto where = locate_config(program.path(), appdata.path());
  // The extra parentheses keep the macro from taking the commas inside the braces as separate
  // arguments.
  EXPECT_EQ(where, (ConfigLocation{program.path() / kConfigFileName, program.path() / kConfigFileName, false}));
  EXPECT_TRUE(program.names().empty()) << "the probe is gone";
  // locate_config makes the folder only when the history moves, and here it stays.
  EXPECT_TRUE(appdata.names().empty()) << "nothing made in the local folder";
}

// A folder that cannot be written stands in for Program Files here: one that
// does not exist fails the probe the same way.
TEST(ConfigLocation, AnUnwritableProgramFolderMovesTheSaveToTheLocalFolder) {
  TempDir root, appdata;
  // Never created, which is what makes the probe's write fail.
  const auto program = root.path() / "protected";
  const auto beside = program / kConfigFileName;
  const auto local = appdata.path() / kAppDataFolderName / kConfigFileName;

  auto where = locate_config(program, appdata.path());
  EXPECT_EQ(where, (ConfigLocation{beside, local, true}));
  EXPECT_TRUE(std::filesystem::is_directory(local.parent_path())) << "made for the first save";
  // This save needs the folder that locate_config has just made, as saving makes none. It also
  // creates the local file, so the second call finds it and `read` moves from beside the program
  // to the local folder.
  ASSERT_EQ(save_servers(where.save, {"a:1"}), std::nullopt);

  where = locate_config(program, appdata.path());
  EXPECT_EQ(where, (ConfigLocation{local, local, true}));
  EXPECT_THAT(load_servers(where.read).servers, ElementsAre("a:1"));
}

// ---- Entries -------------------------------------------------------------

struct MakeCase {
  const char* server;
  std::optional<long long> port;
  std::optional<std::string> want;
};

TEST(MakeEntry, FromTheFields) {
  // Trimming takes the ideographic space U+3000 as well as ASCII blanks, so a field of nothing
  // else counts as empty. An IPv6 address gets no brackets: "fe80::1" with 6801 becomes
  // "fe80::1:6801", which split_entry can undo because it cuts at the last ':'.
  const MakeCase cases[] = {
      {"10.0.0.1", 6801, "10.0.0.1:6801"},
      {" \t host.example \u3000", 6801, "host.example:6801"},
      {"fe80::1", 6801, "fe80::1:6801"},
      {"host", 70000, "host:70000"},  // no upper bound
      {"host", 1, "host:1"},
      {"host", 0, std::nullopt},
      {"host", -6801, std::nullopt},
      {"host", std::nullopt, std::nullopt},
      {"", 6801, std::nullopt},
      {" \u3000 ", 6801, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("server=\"") + c.server + "\" port=" + (c.port ? std::to_string(*c.port) : "none"));
    EXPECT_EQ(make_entry(c.server, c.port), c.want);
  }
}

struct FirstCase {
  const char* name;
  Servers history;
  std::string entry;
  Servers want;
};

TEST(WithEntryFirst, PutsTheEntryAtTheHeadOnce) {
  Servers fifty = numbered(50);
  Servers fifty_after_new = numbered(49);
  fifty_after_new.insert(fifty_after_new.begin(), "new:1");
  // Here that last entry is the one moved up, so the other 49 all stay and nothing is lost.
  Servers fifty_last_moved = numbered(49);
  fifty_last_moved.insert(fifty_last_moved.begin(), fifty.back());

  const FirstCase cases[] = {
      {"EmptyHistory", {}, "a:1", {"a:1"}},
      {"NewEntry", {"a:1", "b:2"}, "c:3", {"c:3", "a:1", "b:2"}},
      {"ThirdMovesToHead", {"a:1", "b:2", "c:3", "d:4"}, "c:3", {"c:3", "a:1", "b:2", "d:4"}},
      {"AlreadyFirst", {"a:1", "b:2"}, "a:1", {"a:1", "b:2"}},
      {"FullHistoryDropsTheOldest", fifty, "new:1", fifty_after_new},
      {"FullHistoryLastMovesUp", fifty, fifty.back(), fifty_last_moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(with_entry_first(c.history, c.entry), ElementsAreArray(c.want));
  }
}

struct SplitCase {
  const char* item;
  std::optional<std::string> address;  // absent: no split at all
  // Absent beside a present address means the item was split but the port text was not a whole
  // number.
  std::optional<long long> port;
};

TEST(SplitEntry, AtTheLastColon) {
  // The range is checked before each digit is added: for twenty nines the 19th is refused, as
  // 999999999999999999 is above (2^63 - 9) / 10. The largest long long, 9223372036854775807, still
  // passes. Blanks around either half are trimmed, but one inside the digits makes the port
  // absent, and so does a sign without digits.
  const SplitCase cases[] = {
      {"10.0.0.1:6801", "10.0.0.1", 6801},
      {"fe80::1:6801", "fe80::1", 6801},
      {"a:b:c:13400", "a:b:c", 13400},
      {"host:006801", "host", 6801},
      {"host:0", "host", 0},
      {" host \u3000: 6801 ", "host", 6801},
      {"host:+12", "host", 12},
      {"host:-5", "host", -5},
      {"诊断服务器:6801", "诊断服务器", 6801},
      {":6801", "", 6801},
      {"host:", "host", std::nullopt},
      {"host:abc", "host", std::nullopt},
      {"host:6801.5", "host", std::nullopt},
      {"host:68 01", "host", std::nullopt},
      {"host:+", "host", std::nullopt},
      {"host:0x10", "host", std::nullopt},
      {"host:\xD9\xA6", "host", std::nullopt},  // ARABIC-INDIC DIGIT SIX
      {"host:99999999999999999999", "host", std::nullopt},
      {"host:9223372036854775807", "host", 9223372036854775807LL},
      {"", std::nullopt, std::nullopt},
      {"hostonly", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("item=\"") + c.item + "\"");
    auto got = split_entry(c.item);
    // Must be an ASSERT: past it either both are absent, and the row is done, or both can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.address.has_value());
    if (!got) continue;
    EXPECT_EQ(got->address, *c.address);
    EXPECT_EQ(got->port, c.port);
  }
}

// ---- A folder with a non-ASCII name --------------------------------------

TEST(NonAsciiFolder, SavesAndLoadsUnderItsRealName) {
  TempDir dir;
  // Goes through path_from_utf8 because a path built from a narrow string on Windows is read in
  // the active code page, which need not be UTF-8.
  const auto folder = dir.path() / fs::path_from_utf8("诊断工具");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const auto file = folder / kConfigFileName;
  const Servers servers = {"诊断服务器:6801", "10.0.0.1:6801"};

  ASSERT_EQ(save_servers(file, servers), std::nullopt);
  ASSERT_EQ(save_servers(file, servers), std::nullopt);  // now over an existing file

  // The folder on disk carries the name in UTF-8/UTF-16, not a code-page mangle.
  EXPECT_THAT(dir.names(), ElementsAre("诊断工具"));
  EXPECT_EQ(read_bytes(file), serialize_servers(servers));
  LoadResult back = load_servers(file);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_THAT(back.servers, ElementsAreArray(servers));
}

}  // namespace
}  // namespace orv::history
