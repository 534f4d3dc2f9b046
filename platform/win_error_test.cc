// Windows error codes as text. Windows builds only.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win_error.h"

namespace orv::win {
namespace {

unsigned long hr(HRESULT h) { return static_cast<unsigned long>(h); }

std::string hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// A system without any texts, as Wine is for most of these codes.
std::string knows_nothing(unsigned long) { return {}; }

// A system that knows one form of each code only.
std::string knows_some(unsigned long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED: return "system: access denied";
    case 0x800F0203ul: return "system: no driver selected";  // SPAPI_E_NO_DRIVER_SELECTED
    case WSAEADDRINUSE: return "system: address in use";
    default: return {};
  }
}

TEST(WinErrorText, EachKindOfCodeWithoutTheSystemsTexts) {
  struct Row {
    const char* kind;
    unsigned long code;
    std::string want;
  };
  const Row rows[] = {
      {"Win32", ERROR_ACCESS_DENIED, "错误 0x00000005"},
      {"Win32", ERROR_FILE_NOT_FOUND, "错误 0x00000002"},
      {"Winsock", WSAEADDRINUSE, "通常每个套接字地址(协议/网络地址/端口)只允许使用一次。"},
      {"Winsock", WSAECONNREFUSED, "由于目标计算机积极拒绝，无法连接。"},
      {"Winsock", WSAHOST_NOT_FOUND, "不知道这样的主机。"},
      {"SetupAPI", ERROR_NO_DRIVER_SELECTED, "没有为设备信息集或设备信息元素选择驱动程序。"},
      {"SetupAPI", ERROR_NO_SUCH_DEVINST, "硬件树中不存在该设备实例。"},
      {"SetupAPI", ERROR_NO_CLASSINSTALL_PARAMS, "尚未为设备信息集或设备信息元素设置类安装参数。"},
      {"SetupAPI", ERROR_NOT_INSTALLED, "未检测到已安装的组件。"},
      {"SetupAPI", 0xE0000248ul, "系统策略禁止安装此设备。"},  // ERROR_DEVICE_INSTALL_BLOCKED
      {"HRESULT", hr(E_POINTER), "无效指针。"},
      {"HRESULT", hr(E_FAIL), "未指定的错误。"},
      {"HRESULT", hr(REGDB_E_CLASSNOTREG), "没有注册类。"},
      {"HRESULT", hr(RPC_E_CHANGED_MODE), "无法在设置线程模式后对其加以更改。"},
      {"HRESULT of SetupAPI", 0x800F020Bul, "硬件树中不存在该设备实例。"},  // SPAPI_E_NO_SUCH_DEVINST
      {"HRESULT of Winsock", hr(HRESULT_FROM_WIN32(WSAEADDRINUSE)),
       "通常每个套接字地址(协议/网络地址/端口)只允许使用一次。"},
      {"HRESULT of Win32", hr(E_ACCESSDENIED), "错误 0x80070005"},
      {"unknown", 0xDEADBEEFul, "错误 0xDEADBEEF"},
      {"unknown SetupAPI", 0xE000FFFFul, "错误 0xE000FFFF"},
      {"unknown HRESULT of SetupAPI", 0x800FFFFFul, "错误 0x800FFFFF"},
      {"unknown HRESULT", 0x8004FFFFul, "错误 0x8004FFFF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + hex(r.code));
    EXPECT_EQ(error_text_with(r.code, &knows_nothing), r.want);
  }
}

TEST(WinErrorText, TheSystemsTextComesFirstInWhicheverFormItKnowsTheCode) {
  struct Row {
    const char* kind;
    unsigned long code;
    std::string want;
  };
  const Row rows[] = {
      {"Win32", ERROR_ACCESS_DENIED, "system: access denied"},
      {"HRESULT of Win32", hr(E_ACCESSDENIED), "system: access denied"},
      {"Winsock over the program's own text", WSAEADDRINUSE, "system: address in use"},
      {"SetupAPI by its HRESULT form", ERROR_NO_DRIVER_SELECTED, "system: no driver selected"},
      {"HRESULT of SetupAPI", 0x800F0203ul, "system: no driver selected"},
      {"SetupAPI the system does not know", ERROR_NO_SUCH_DEVINST, "硬件树中不存在该设备实例。"},
      {"unknown", 0xDEADBEEFul, "错误 0xDEADBEEF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + hex(r.code));
    EXPECT_EQ(error_text_with(r.code, &knows_some), r.want);
  }
}

TEST(WinErrorText, EverySetupApiCodeHasAText) {
  const unsigned long ranges[][2] = {{0x000, 0x003}, {0x100, 0x103}, {0x200, 0x24C}, {0x300, 0x300}, {0x1000, 0x1000}};
  for (const auto& range : ranges) {
    for (unsigned long low = range[0]; low <= range[1]; ++low) {
      const unsigned long code = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | low;
      SCOPED_TRACE(hex(code));
      const std::string text = error_text_with(code, &knows_nothing);
      EXPECT_NE(text.rfind("错误 0x", 0), 0u) << text;
      EXPECT_EQ(error_text_with(0x800F0000ul | low, &knows_nothing), text);
    }
  }
}

TEST(WinErrorText, WithTheSystemsTexts) {
  struct Row {
    const char* kind;
    unsigned long code;
    unsigned long same_as;  // a code of the same meaning and text
  };
  const Row rows[] = {
      {"Win32", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"Winsock", WSAECONNREFUSED, WSAECONNREFUSED},
      {"Winsock", WSAEADDRINUSE, WSAEADDRINUSE},
      {"SetupAPI", ERROR_NO_SUCH_DEVINST, 0x800F020Bul},
      {"HRESULT of Win32", hr(E_ACCESSDENIED), ERROR_ACCESS_DENIED},
      {"HRESULT of Winsock", hr(HRESULT_FROM_WIN32(WSAEADDRINUSE)), WSAEADDRINUSE},
      {"HRESULT", hr(E_POINTER), hr(E_POINTER)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + hex(r.code));
    const std::string text = error_text(r.code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.rfind("错误 0x", 0), 0u) << text;
    EXPECT_EQ(text, error_text(r.same_as));
  }
  EXPECT_EQ(error_text(ERROR_ACCESS_DENIED), system_message(ERROR_ACCESS_DENIED));
  EXPECT_EQ(error_text(0xDEADBEEFul), "错误 0xDEADBEEF");
  EXPECT_EQ(error_text(0xE000FFFFul), "错误 0xE000FFFF");
}

TEST(WinErrorText, LastErrorIsTheThreadsCode) {
  ::SetLastError(ERROR_NO_SUCH_DEVINST);
  const std::string text = last_error_text();
  EXPECT_EQ(text, error_text(ERROR_NO_SUCH_DEVINST));
}

}  // namespace
}  // namespace orv::win
#endif
