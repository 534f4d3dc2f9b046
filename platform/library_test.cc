// DLLs loaded from the system folder only. Windows builds only.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/win_library.h"

namespace orv::win {
namespace {

// Built beside this test program by CMake; the default search finds it there.
constexpr const wchar_t* kPlanted = L"orv_planted.dll";

std::wstring module_path(HMODULE module) {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD n = ::GetModuleFileNameW(module, buf, MAX_PATH * 2);
  return std::wstring(buf, n);
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

std::wstring system_folder() {
  wchar_t dir[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return lower(std::wstring(dir, n));
}

TEST(SystemLibrary, TakesTheSystemFoldersFileAndNeverOneBesideTheProgram) {
  struct Way {
    const char* name;
    HMODULE (*load)(const wchar_t*);
  };
  const Way ways[] = {
      {"either", &system_library}, {"by path", &system_library_by_path}, {"by flag", &system_library_by_flag}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    HMODULE iphlpapi = way.load(L"iphlpapi.dll");
    ASSERT_NE(iphlpapi, nullptr) << ::GetLastError();
    EXPECT_EQ(lower(module_path(iphlpapi)).rfind(system_folder() + L"\\", 0), 0u) << module_path(iphlpapi);
    EXPECT_EQ(way.load(kPlanted), nullptr);
  }
  // The planted file is there to be found by a plain search.
  HMODULE planted = ::LoadLibraryW(kPlanted);
  ASSERT_NE(planted, nullptr) << "the planted DLL is missing beside the test program";
  ::FreeLibrary(planted);
}

TEST(SystemLibrary, FunctionsAreLookedUpInTheSystemDll) {
  using GetTick = ULONGLONG(WINAPI*)();
  EXPECT_NE(system_function<GetTick>(L"kernel32.dll", "GetTickCount64"), nullptr);
  EXPECT_EQ(system_function<GetTick>(L"kernel32.dll", "OrvNoSuchFunction"), nullptr);
  EXPECT_EQ(system_function<GetTick>(kPlanted, "orv_planted_probe"), nullptr);
}

// After the restriction a plain LoadLibrary no longer looks beside the
// program either. Runs in a process of its own (every case does under ctest).
TEST(SystemLibrary, RestrictedSearchSkipsTheProgramsFolder) {
  restrict_dll_search();
  HMODULE planted = ::LoadLibraryW(kPlanted);
  EXPECT_EQ(planted, nullptr);
  if (planted) ::FreeLibrary(planted);
  EXPECT_NE(::LoadLibraryW(L"iphlpapi.dll"), nullptr);
}

}  // namespace
}  // namespace orv::win
#endif
