#include "platform/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>  // GetOEMCP, to check console_code_page against
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/prereq.h"

namespace orv::proc {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("orv-proc-" + std::to_string(Clock::now().time_since_epoch().count()) + "-" + std::to_string(++serial));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

// GBK bytes of a few words the adapter code looks for.
const std::string kGbkMediaGone =
    "\xcd\xf8\xbf\xa8\xc3\xbd\xcc\xe5\xd2\xd1\xb6\xcf\xbf\xaa\xc1\xac\xbd\xd3";  // 网卡媒体已断开连接
const std::string kGbkLoopback = "\xbb\xb7\xbb\xd8\xca\xca\xc5\xe4\xc6\xf7";     // 环回适配器
const std::string kGbkEnabled = "\xd2\xd1\xc6\xf4\xd3\xc3";                      // 已启用

struct BytesCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(DropMalformedGbk, KeepsWholeCharactersAndDropsTheRest) {
  const BytesCase cases[] = {
      {"ascii unchanged", "ipconfig /all\r\n", "ipconfig /all\r\n"},
      {"double-byte characters kept", kGbkLoopback + "\r\n", kGbkLoopback + "\r\n"},
      {"0xFF between characters dropped", "\xd6\xd0\xff\xce\xc4", "\xd6\xd0\xce\xc4"},
      {"lone lead byte does not eat the line end", "ab\x81\r\ncd", "ab\r\ncd"},
      {"lead byte at the very end dropped", "ab\xd6", "ab"},
      {"0x7F is no trail byte", "\x81\x7f", "\x7f"},
      {"four-byte GB18030 form is not GBK", "\x81\x30\x81\x30", "00"},
      {"single byte 0x80 kept", "\x80", "\x80"},
      {"trail range edges kept", "\x81\x40\xfe\xfe\x81\x7e\x81\x80", "\x81\x40\xfe\xfe\x81\x7e\x81\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drop_malformed_gbk(c.in), c.out);
  }
}

TEST(NormalizeNewlines, EveryLineEndBecomesLf) {
  const BytesCase cases[] = {
      {"CR LF", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR", "a\rb\r", "a\nb\n"},
      {"CR CR LF as wmic writes it", "a\r\r\nb", "a\n\nb"},
      {"LF untouched", "a\n\nb", "a\n\nb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_newlines(c.in), c.out);
  }
}

struct CodePageCase {
  const char* name;
  unsigned code_page;
  std::string in;
  std::string out;
};

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

// The decoder as the tools' code page makes it: GBK on Chinese Windows, 437
// on US English, UTF-8 where Windows 10 and 11 are set to "Use Unicode UTF-8".
TEST(DecodeConsoleOutput, EachCodePageAsItsToolsWriteIt) {
  std::string all_high;
  for (int b = 0x80; b <= 0xFF; ++b) all_high += static_cast<char>(b);
  const CodePageCase cases[] = {
      {"65001: Chinese kept", 65001, "已启用\r\n环回适配器", "已启用\n环回适配器"},
      {"65001: stray byte becomes one U+FFFD", 65001,
       "ab\xff"
       "cd",
       "ab" + kReplacement + "cd"},
      {"65001: cut-short character does not eat the line end", 65001, "IPv4 \xe5\xb7\r\nx",
       "IPv4 " + kReplacement + "\nx"},
      {"65001: GBK bytes do not take the ASCII with them", 65001, kGbkEnabled + " ok\r\n",
       kReplacement + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement + " ok\n"},
#ifdef _WIN32
      {"936: Chinese words", 936, kGbkMediaGone + "\r\n" + kGbkEnabled, "网卡媒体已断开连接\n已启用"},
      {"936: stray byte vanishes", 936, kGbkLoopback + "\xff" + "\r\n", "环回适配器\n"},
      {"936: lone lead byte before CR LF", 936, "IPv4\x81\r\nx", "IPv4\nx"},
      {"437: accents, signs and box drawing", 437, "Caf\x82 \xf1\xab \xb3\xc4\r\n", "Café ±½ │─\n"},
      {"437: a byte GBK would take as a lead byte", 437, "\x81\r\n", "ü\n"},
      {"1252: Western European", 1252, "Caf\xe9 \x80", "Café €"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = decode_console_output(c.in, c.code_page);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(got.find("\xe3\x83\xbb"), std::string::npos);  // U+30FB, the DBCS default
  }
#ifdef _WIN32
  SCOPED_TRACE("single-byte code pages decode every byte");
  for (unsigned cp : {437u, 850u, 1252u}) {
    std::string got = decode_console_output(all_high, cp);
    EXPECT_EQ(got.find(kReplacement), std::string::npos) << cp;
    std::size_t chars = 0;
    for (char ch : got) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_EQ(chars, all_high.size()) << cp;
  }
#endif
}

#ifdef _WIN32
TEST(EncodeConsoleText, FollowsTheCodePageAndRoundTrips) {
  EXPECT_EQ(encode_console_text("环回适配器", 936), kGbkLoopback);
  EXPECT_EQ(encode_console_text("Café ±", 437), "Caf\x82 \xf1");
  EXPECT_EQ(encode_console_text("环回 é", 65001), "环回 é");
  const std::pair<unsigned, const char*> cases[] = {
      {936, "自动配置 IPv4 地址\n已启用"}, {437, "Café ±½ │─\n"}, {65001, "自动配置 Café\n"}};
  for (const auto& [cp, text] : cases) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(decode_console_output(encode_console_text(text, cp), cp), text);
  }
}

TEST(ConsoleCodePage, IsTheOemCodePage) { EXPECT_EQ(console_code_page(), ::GetOEMCP()); }
#else
TEST(DecodeConsoleOutput, TakesUtf8AndOnlyNormalisesLineEnds) {
  EXPECT_EQ(console_code_page(), kUtf8CodePage);
  EXPECT_EQ(decode_console_output("已启用\r\nx\r"), "已启用\nx\n");
  EXPECT_EQ(encode_console_text("已启用"), "已启用");
}
#endif

struct RunCase {
  const char* name;
  std::string cmd;
  int code;
  std::string out;
  std::string err;
};

TEST(RunCommand, ReturnsExitCodeAndBothOutputs) {
#ifdef _WIN32
  const RunCase cases[] = {
      {"both streams and exit code", "echo out&echo err>&2&exit /b 3", 3, "out\n", "err\n"},
      {"quotes inside the command survive", "echo \"a b\"", 0, "\"a b\"\n", ""},
      {"silent success", "rem", 0, "", ""},
  };
#else
  const RunCase cases[] = {
      {"both streams and exit code", "echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"CR LF normalised", "printf 'a\\r\\nb\\rc\\r\\n'", 0, "a\nb\nc\n", ""},
      {"silent success", "true", 0, "", ""},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_command(c.cmd);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Tools are run by their full path, quoted by quote_program; the interpreter
// must take the quoted path as the program and pass the rest on unchanged.
TEST(RunCommand, CommandMayStartWithAQuotedProgramPath) {
  TempDir dir;
  fs::create_directories(dir.path() / "with blank & more");
#ifdef _WIN32
  fs::path tool = dir.path() / "with blank & more" / "echo args.bat";
  dir.file("with blank & more/echo args.bat", "@echo [%~1] [%~2] [%3]\r\n@exit /b 4\r\n");
  const std::string expected = "[a b] [c] [\"d\"]\n";
#else
  fs::path tool = dir.path() / "with blank & more" / "echo 'args'";
  dir.file("with blank & more/echo 'args'", "#!/bin/sh\necho \"[$1] [$2] [$3]\"\nexit 4\n");
  fs::permissions(tool, fs::perms::owner_all);
  const std::string expected = "[a b] [c] [d]\n";
#endif
  std::optional<std::string> program = quote_program(tool);
  ASSERT_TRUE(program);
  CommandResult r = run_command(*program + " \"a b\" c \"d\"");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST(SearchFolders, AbsoluteFoldersInOrderWithoutQuotes) {
#ifdef _WIN32
  const char sep = ';';
  const std::string value = "C:\\Windows\\system32;;\"C:\\Program Files\\x\";tools;.;\\\\srv\\share\\bin;C:\\a;";
  const std::vector<fs::path> want = {fs::path(L"C:\\Windows\\system32"), fs::path(L"C:\\Program Files\\x"),
                                      fs::path(L"\\\\srv\\share\\bin"), fs::path(L"C:\\a")};
#else
  const char sep = ':';
  const std::string value = "/usr/bin::\"/opt/my tools\":tools:.:/bin:";
  const std::vector<fs::path> want = {"/usr/bin", "/opt/my tools", "/bin"};
#endif
  EXPECT_EQ(search_folders(value, sep), want);
  EXPECT_EQ(search_folders("", sep), std::vector<fs::path>{});
}

#ifdef _WIN32
TEST(QuoteProgram, RefusesWhatCmdWouldExpand) {
  EXPECT_EQ(quote_program(fs::path(L"C:\\a b\\x.exe")), "\"C:\\a b\\x.exe\"");
  EXPECT_EQ(quote_program(fs::path(L"C:\\a%PATH%b\\x.exe")), std::nullopt);
  EXPECT_EQ(quote_program(fs::path()), std::nullopt);
}
#endif

TEST(RunCommand, MissingToolIsAFailedCommandNotAnError) {
  CommandResult r = run_command("orv_no_such_tool_xyz find *msloop");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.code, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

TEST(RunCommand, MegabyteOnBothStreamsDoesNotDeadlock) {
#ifdef _WIN32
  TempDir dir;
  std::string big;
  for (int i = 0; i < 1024; ++i) big += std::string(1022, 'x') + "\r\n";  // 1 MiB on disk
  const std::size_t expected = 1024 * 1023;                               // after CR LF -> LF
  std::string path = dir.file("big.txt", big);
  // Standard error first: a reader that drained stdout alone would hang here.
  std::string cmd = "type \"" + path + "\" 1>&2 & type \"" + path + "\"";
#else
  const std::size_t expected = 1 << 20;
  std::string cmd = "head -c 1048576 /dev/zero | tr '\\0' x >&2; head -c 1048576 /dev/zero | tr '\\0' x";
#endif
  auto t0 = Clock::now();
  CommandResult r = run_command(cmd, 60);
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.out.size(), expected);
  EXPECT_EQ(r.err.size(), expected);
  EXPECT_EQ(r.out, r.err);
  EXPECT_LT(seconds_since(t0), 30.0);
}

// The command outlives its time-out; the inner interpreter would write the
// marker two seconds later if it were left running.
TEST(RunCommand, TimeOutStopsTheWholeTreeAndReportsTimeout) {
  TempDir dir;
  fs::path marker = dir.path() / "late.txt";
#ifdef _WIN32
  std::string cmd = "cmd /d /c \"ping -n 3 127.0.0.1 >nul & echo late>\"" + marker.string() + "\"\"";
#else
  std::string cmd = "sh -c 'sleep 2; echo late > \"" + marker.string() + "\"'";
#endif
  auto t0 = Clock::now();
  CommandResult r = run_command(cmd, 1);
  double took = seconds_since(t0);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "超时");
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 1.8);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_FALSE(fs::exists(marker)) << "a process the command started survived its time-out";
}

// Closing the window ends the process while an adapter tool may still be at
// work (an install, say): the tool must run on to its end, not be cut off.
TEST(RunCommand, CommandOutlivesTheProcessThatStartedIt) {
  // The child of a death test runs this body again, so it takes the folder
  // its parent made from the environment it inherits.
  const char* kVar = "ORV_TEST_OUTLIVES_DIR";
  const char* inherited = std::getenv(kVar);
  std::optional<TempDir> own;
  if (!inherited) own.emplace();
  const fs::path dir = inherited ? fs::path(inherited) : own->path();
  if (!inherited) {
#ifdef _WIN32
    _putenv_s(kVar, dir.string().c_str());
#else
    setenv(kVar, dir.c_str(), 1);
#endif
  }
  fs::path marker = dir / "finished.txt";
#ifdef _WIN32
  std::string cmd = "ping -n 3 127.0.0.1 >nul & echo finished>\"" + marker.string() + "\"";
#else
  std::string cmd = "sleep 2; echo finished > '" + marker.string() + "'";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([&] { run_command(cmd, 30); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::_Exit(0);  // as the process ends when its window closes
      },
      ::testing::ExitedWithCode(0), "");
#ifdef _WIN32
  // (On POSIX the shell inherits the death test's status pipe, so the wait
  // above lasts until the command ends.)
  EXPECT_FALSE(fs::exists(marker)) << "the command ended before its owner, so this proves nothing";
#endif
  auto t0 = Clock::now();
  while (!fs::exists(marker) && seconds_since(t0) < 15) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(marker)) << "the command was stopped when the process that started it ended";
#ifdef _WIN32
  _putenv_s(kVar, "");
#else
  unsetenv(kVar);
#endif
}

// One command's pipe ends must not leak into another command started at the
// same time, or the quick one would wait for the slow one's end.
TEST(RunCommand, ConcurrentCommandsDoNotHoldEachOthersPipes) {
  // The slow command runs until the test lets it go, so a loaded machine
  // cannot make the quick ones look as if they had waited for it.
  TempDir dir;
  const std::string release = (dir.path() / "release").string();
#ifdef _WIN32
  const std::string slow = "for /l %i in (1,1,60) do @if not exist \"" + release + "\" ping -n 2 127.0.0.1 >nul";
#else
  const std::string slow = "for i in $(seq 120); do [ -e '" + release + "' ] && break; sleep 0.5; done";
#endif
  std::atomic<bool> slow_done{false};
  std::thread slow_runner([&] {
    run_command(slow, 90);
    slow_done = true;
  });
  for (int i = 0; i < 3; ++i) {
    CommandResult r = run_command("echo quick");
    EXPECT_EQ(r.out, "quick\n");
    EXPECT_FALSE(slow_done) << "run " << i << " waited for the other command";
  }
  dir.file("release", "");
  slow_runner.join();
}

// Whatever the locale: a tool writing in the console's code page comes back
// as the same characters.
TEST(RunCommand, OutputInTheConsoleCodePageComesBackAsTheSameCharacters) {
  TempDir dir;
  const unsigned cp = console_code_page();
  const std::string text = cp == 936             ? "网卡媒体已断开连接\r\n环回适配器"
                           : cp == kUtf8CodePage ? "Café 环回适配器\r\n±"
                                                 : "Café ±½\r\n│─";
  const std::string expected = normalize_newlines(text);
  std::string path = dir.file("out.txt", encode_console_text(text));
#ifdef _WIN32
  CommandResult r = run_command("type \"" + path + "\"");
#else
  CommandResult r = run_command("cat '" + path + "'");
#endif
  EXPECT_EQ(r.code, 0) << "code page " << cp;
  EXPECT_EQ(r.out, expected) << "code page " << cp;
}

#ifdef _WIN32
// Tool output as Chinese and as US English Windows write it, printed by
// type (which under Wine passes on only well-formed text: the malformed bytes
// are the decoder table's business). cmake/run_emulated_test.sh runs these
// under the locale their suite names.
struct LocaleCase {
  const char* name;
  unsigned code_page;
  std::string bytes;
  std::string out;
};

class RunCommandInLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(RunCommandInLocale, ToolOutputComesBackAsTheSameCharacters) {
  const LocaleCase& c = GetParam();
  if (console_code_page() != c.code_page) {
    ORV_SKIP_OR_FAIL_UNDER_CI("needs OEM code page " + std::to_string(c.code_page) + ", this one is " +
                              std::to_string(console_code_page()));
  }
  TempDir dir;
  std::string path = dir.file("tool.txt", c.bytes);
  CommandResult r = run_command("type \"" + path + "\"");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(ChineseWindows, RunCommandInLocale,
                         ::testing::Values(LocaleCase{
                             "gbk", 936, kGbkMediaGone + "\r\n" + kGbkLoopback + "\r\n" + kGbkEnabled + "\rEnd",
                             "网卡媒体已断开连接\n环回适配器\n已启用\nEnd"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(EnglishWindows, RunCommandInLocale,
                         ::testing::Values(LocaleCase{"cp437", 437, "Caf\x82 \x81\r\n\xf1\xab \xb3\xc4\rEnd",
                                                      "Café ü\n±½ │─\nEnd"}),
                         [](const auto& info) { return std::string(info.param.name); });

// COMSPEC is the user's to set; the elevated program must not run what it names.
TEST(RunCommand, InterpreterIsTheSystemsCmdWhateverComspecSays) {
  const char* saved = std::getenv("COMSPEC");
  const std::string keep = saved ? saved : "";
  const fs::path system = tool_folders().system;
  ASSERT_FALSE(system.empty());
  const std::pair<const char*, std::string> cases[] = {
      {"a missing program", "C:\\orv-missing\\nothing.exe"},
      {"another program of the system", (system / "hostname.exe").string()},
  };
  for (const auto& [name, comspec] : cases) {
    SCOPED_TRACE(name);
    _putenv_s("COMSPEC", comspec.c_str());
    CommandResult r = run_command("echo hi&exit /b 5");
    _putenv_s("COMSPEC", keep.c_str());
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.out, "hi\n");
  }
}
#endif

// With the command in a job of its own, and as it runs where Windows refuses
// the job (Windows 7 inside a launcher's job; Wine nests jobs, so the refusal
// is made through the seam).
class RunCommandTree : public ::testing::TestWithParam<bool> {
 protected:
  RunSeams seams() const { return RunSeams{GetParam()}; }
};

TEST_P(RunCommandTree, RunsAndReturnsItsOutput) {
#ifdef _WIN32
  CommandResult r = run_command("echo out&echo err>&2&exit /b 3", 10, seams());
#else
  CommandResult r = run_command("echo out; echo err >&2; exit 3", 10, seams());
#endif
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

// At the time-out the interpreter waits for a child interpreter, which waits
// for a grandchild interpreter, which waits for ping. Each leaves a marker if
// it is still there to go on, so a walk that stops a level short shows.
TEST_P(RunCommandTree, TimeOutEndsTheInterpreterAndItsChildren) {
  TempDir dir;
  const fs::path grandchild = dir.path() / "grandchild.txt";
  const fs::path child = dir.path() / "child.txt";
  const fs::path root = dir.path() / "root.txt";
#ifdef _WIN32
  const std::string inner =
      dir.file("inner.bat", "@ping -n 4 127.0.0.1 >nul\r\n@echo grandchild>\"" + grandchild.string() + "\"\r\n");
  const std::string middle =
      dir.file("middle.bat", "@cmd /d /c \"" + inner + "\"\r\n@echo child>\"" + child.string() + "\"\r\n");
  const std::string cmd = "cmd /d /c \"" + middle + "\" & echo root>\"" + root.string() + "\"";
#else
  const std::string cmd = "sh -c 'sh -c \"sleep 3; echo grandchild > " + grandchild.string() + "\"; echo child > \"" +
                          child.string() + "\"'; echo root > '" + root.string() + "'";
#endif
  CommandResult r = run_command(cmd, 1, seams());
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.err, "超时");
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_FALSE(fs::exists(grandchild)) << "the grandchild interpreter survived the time-out";
  EXPECT_FALSE(fs::exists(child)) << "the child interpreter survived the time-out";
  EXPECT_FALSE(fs::exists(root)) << "the interpreter survived the time-out";
}

INSTANTIATE_TEST_SUITE_P(Job, RunCommandTree, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "JobRefused" : "InAJob"; });

}  // namespace
}  // namespace orv::proc
