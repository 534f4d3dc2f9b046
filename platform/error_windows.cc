/*
 * Turns a Windows error number into text, whether it is a plain Win32 or Winsock code, a SetupAPI
 * code or an HRESULT. error_text_with asks a lookup function first, under up to three spellings of
 * the same error, then searches the constant tables, and at last formats the number itself, so a
 * lookup that finds nothing still leaves the caller with a text. error_text supplies
 * system_message as that lookup. The tables are constants; last_error_text alone depends on the
 * calling thread's last error value.
 */
#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <initializer_list>
#include <span>

#include "platform/text.h"
#include "platform/win_error.h"

namespace orv::win {
namespace {

struct Known {
  // Must be the form unwrapped() returns, because own_text is searched with that. A row keyed on
  // an HRESULT that wraps a Win32 code would never match: 0x80070005 arrives here as 5.
  unsigned long code;
  // Points at a string literal, so own_text can hand it out without copying and without lifetime
  // concerns.
  const char* text;
};

// SetupAPI's codes in the form SetupDi calls leave in GetLastError. The
// system keeps no text under this form, Windows only under the HRESULT form
// (SPAPI_E_*), Wine under neither.
constexpr unsigned long kSetupApiBits = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR;
// Newer than MinGW's setupapi.h.
constexpr unsigned long kDeviceInstallerNotReady = kSetupApiBits | 0x246;
// The low word is the same in both forms of a SetupAPI code: 0xE0000000 | 0x247 gives 0xE0000247,
// and its HRESULT form is 0x800F0247.
constexpr unsigned long kDriverStoreAddFailed = kSetupApiBits | 0x247;
constexpr unsigned long kDeviceInstallBlocked = kSetupApiBits | 0x248;
constexpr unsigned long kDriverInstallBlocked = kSetupApiBits | 0x249;
constexpr unsigned long kWrongInfType = kSetupApiBits | 0x24A;
constexpr unsigned long kFileHashNotInCatalog = kSetupApiBits | 0x24B;
constexpr unsigned long kDriverStoreDeleteFailed = kSetupApiBits | 0x24C;

// One row serves both spellings of a code, since unwrapped() turns the HRESULT form into the one
// used as key here. A new row needs the 0xE0000000 bits in its code.
constexpr Known kSetupApi[] = {
    {ERROR_EXPECTED_SECTION_NAME, "INF 文件中在第一个节开始之前出现了非空行。"},
    {ERROR_BAD_SECTION_NAME_LINE, "INF 文件中的节名标记不完整，或未单独占一行。"},
    {ERROR_SECTION_NAME_TOO_LONG, "INF 文件中的节名超过了最大长度。"},
    {ERROR_GENERAL_SYNTAX, "INF 文件的语法无效。"},
    {ERROR_WRONG_INF_STYLE, "INF 文件的样式与所要求的不同。"},
    {ERROR_SECTION_NOT_FOUND, "在 INF 文件中找不到所需的节。"},
    {ERROR_LINE_NOT_FOUND, "在 INF 文件中找不到所需的行。"},
    {ERROR_NO_BACKUP, "此文件队列的安装所影响的文件尚未备份，无法卸载。"},
    {ERROR_NO_ASSOCIATED_CLASS, "INF 文件或设备信息集、设备信息元素没有关联的安装类。"},
    {ERROR_CLASS_MISMATCH, "INF 文件或设备信息集、设备信息元素与指定的安装类不符。"},
    {ERROR_DUPLICATE_FOUND, "发现一个现有设备与正在手动安装的设备重复。"},
    {ERROR_NO_DRIVER_SELECTED, "没有为设备信息集或设备信息元素选择驱动程序。"},
    {ERROR_KEY_DOES_NOT_EXIST, "请求的设备注册表项不存在。"},
    {ERROR_INVALID_DEVINST_NAME, "设备实例名称无效。"},
    {ERROR_INVALID_CLASS, "安装类不存在或无效。"},
    {ERROR_DEVINST_ALREADY_EXISTS, "设备实例已存在，无法创建。"},
    {ERROR_DEVINFO_NOT_REGISTERED, "无法对尚未登记的设备信息元素执行此操作。"},
    {ERROR_INVALID_REG_PROPERTY, "设备属性代码无效。"},
    {ERROR_NO_INF, "用于生成驱动程序列表的 INF 文件不存在。"},
    {ERROR_NO_SUCH_DEVINST, "硬件树中不存在该设备实例。"},
    {ERROR_CANT_LOAD_CLASS_ICON, "无法加载代表此安装类的图标。"},
    {ERROR_INVALID_CLASS_INSTALLER, "类安装程序的注册表项无效。"},
    {ERROR_DI_DO_DEFAULT, "类安装程序要求对此安装请求执行默认操作。"},
    {ERROR_DI_NOFILECOPY, "此操作不需要复制任何文件。"},
    {ERROR_INVALID_HWPROFILE, "指定的硬件配置文件不存在。"},
    {ERROR_NO_DEVICE_SELECTED, "此设备信息集当前没有选定的设备信息元素。"},
    {ERROR_DEVINFO_LIST_LOCKED, "设备信息集已锁定，无法执行此操作。"},
    {ERROR_DEVINFO_DATA_LOCKED, "设备信息元素已锁定，无法执行此操作。"},
    {ERROR_DI_BAD_PATH, "指定的路径中没有适用的设备 INF 文件。"},
    {ERROR_NO_CLASSINSTALL_PARAMS, "尚未为设备信息集或设备信息元素设置类安装参数。"},
    {ERROR_FILEQUEUE_LOCKED, "文件队列已锁定，无法执行此操作。"},
    {ERROR_BAD_SERVICE_INSTALLSECT, "此 INF 文件中的服务安装节无效。"},
    {ERROR_NO_CLASS_DRIVER_LIST, "设备信息元素没有类驱动程序列表。"},
    {ERROR_NO_ASSOCIATED_SERVICE, "没有为此设备实例指定功能驱动程序，安装失败。"},
    {ERROR_NO_DEFAULT_DEVICE_INTERFACE, "此接口类当前没有指定默认设备接口。"},
    {ERROR_DEVICE_INTERFACE_ACTIVE, "设备接口当前处于活动状态，无法执行此操作。"},
    {ERROR_DEVICE_INTERFACE_REMOVED, "设备接口已从系统中删除，无法执行此操作。"},
    {ERROR_BAD_INTERFACE_INSTALLSECT, "此 INF 文件中的接口安装节无效。"},
    {ERROR_NO_SUCH_INTERFACE_CLASS, "系统中不存在此接口类。"},
    {ERROR_INVALID_REFERENCE_STRING, "为此接口设备提供的引用字符串无效。"},
    {ERROR_INVALID_MACHINENAME, "指定的计算机名不符合 UNC 命名约定。"},
    {ERROR_REMOTE_COMM_FAILURE, "发生了一般性远程通信错误。"},
    {ERROR_MACHINE_UNAVAILABLE, "选定进行远程通信的计算机当前不可用。"},
    {ERROR_NO_CONFIGMGR_SERVICES, "远程计算机上的即插即用服务不可用。"},
    {ERROR_INVALID_PROPPAGE_PROVIDER, "属性页提供程序的注册表项无效。"},
    {ERROR_NO_SUCH_DEVICE_INTERFACE, "系统中不存在请求的设备接口。"},
    {ERROR_DI_POSTPROCESSING_REQUIRED, "设备的辅助安装程序在安装完成后还有其他工作要做。"},
    {ERROR_INVALID_COINSTALLER, "设备的辅助安装程序无效。"},
    {ERROR_NO_COMPAT_DRIVERS, "没有与此设备兼容的驱动程序。"},
    {ERROR_NO_DEVICE_ICON, "没有代表此设备或设备类型的图标。"},
    {ERROR_INVALID_INF_LOGCONFIG, "此 INF 文件中指定的逻辑配置无效。"},
    {ERROR_DI_DONT_INSTALL, "类安装程序拒绝了安装或升级此设备的请求。"},
    {ERROR_INVALID_FILTER_DRIVER, "为此设备安装的某个筛选器驱动程序无效。"},
    {ERROR_NON_WINDOWS_NT_DRIVER, "为此设备选择的驱动程序不支持此版本的 Windows。"},
    {ERROR_NON_WINDOWS_DRIVER, "为此设备选择的驱动程序不支持 Windows。"},
    {ERROR_NO_CATALOG_FOR_OEM_INF, "第三方 INF 文件不包含数字签名信息。"},
    {ERROR_DEVINSTALL_QUEUE_NONNATIVE, "不能用设备安装文件队列验证其他平台的数字签名。"},
    {ERROR_NOT_DISABLEABLE, "无法禁用此设备。"},
    {ERROR_CANT_REMOVE_DEVINST, "无法动态删除此设备。"},
    {ERROR_INVALID_TARGET, "无法复制到指定的目标。"},
    {ERROR_DRIVER_NONNATIVE, "此驱动程序不适用于此平台。"},
    {ERROR_IN_WOW64, "在 WOW64 中不允许此操作。"},
    {ERROR_SET_SYSTEM_RESTORE_POINT, "涉及复制未签名文件的操作已回滚，以便设置系统还原点。"},
    {ERROR_INCORRECTLY_COPIED_INF, "INF 文件以不正确的方式复制到了 Windows INF 目录中。"},
    {ERROR_SCE_DISABLED, "此嵌入式产品已禁用安全配置编辑器 (SCE) 接口。"},
    {ERROR_UNKNOWN_EXCEPTION, "遇到了未知的异常。"},
    {ERROR_PNP_REGISTRY_ERROR, "访问即插即用注册表数据库时出现问题。"},
    {ERROR_REMOTE_REQUEST_UNSUPPORTED, "远程计算机不支持请求的操作。"},
    {ERROR_NOT_AN_INSTALLED_OEM_INF, "指定的文件不是已安装的 OEM INF 文件。"},
    {ERROR_INF_IN_USE_BY_DEVICES, "有设备正在使用指定的 INF 文件。"},
    {ERROR_DI_FUNCTION_OBSOLETE, "请求的设备安装操作已过时。"},
    {ERROR_NO_AUTHENTICODE_CATALOG, "无法验证文件，因为它没有经 Authenticode 签名的关联编录。"},
    {ERROR_AUTHENTICODE_DISALLOWED, "指定的 INF 文件不支持 Authenticode 签名验证。"},
    {ERROR_AUTHENTICODE_TRUSTED_PUBLISHER, "INF 文件由受信任发布者的 Authenticode 编录签名。"},
    {ERROR_AUTHENTICODE_TRUST_NOT_ESTABLISHED, "尚未确定 Authenticode 签名编录的发布者是否受信任。"},
    {ERROR_AUTHENTICODE_PUBLISHER_NOT_TRUSTED, "Authenticode 签名编录的发布者未被确定为受信任。"},
    {ERROR_SIGNATURE_OSATTRIBUTE_MISMATCH, "此软件是在其他版本的 Windows 上测试的，可能与此版本不兼容。"},
    {ERROR_ONLY_VALIDATE_VIA_AUTHENTICODE, "此文件只能通过经 Authenticode 签名的编录验证。"},
    {kDeviceInstallerNotReady, "此设备的某个安装程序目前无法执行安装。"},
    {kDriverStoreAddFailed, "将驱动程序添加到驱动程序存储时出现问题。"},
    {kDeviceInstallBlocked, "系统策略禁止安装此设备。"},
    {kDriverInstallBlocked, "系统策略禁止安装此驱动程序。"},
    {kWrongInfType, "指定的 INF 文件的类型不适用于此操作。"},
    {kFileHashNotInCatalog, "指定的编录文件中没有此文件的哈希。"},
    {kDriverStoreDeleteFailed, "从驱动程序存储中删除驱动程序时出现问题。"},
    {ERROR_UNRECOVERABLE_STACK_OVERFLOW, "遇到了无法恢复的堆栈溢出。"},
    {ERROR_NOT_INSTALLED, "未检测到已安装的组件。"},
};

// Windows has a text for every Winsock code; Wine lacks some, among them
// the one a port already in use gives.
constexpr Known kWinsock[] = {
    {WSAEINTR, "阻止操作被对 WSACancelBlockingCall 的调用中断。"},
    {WSAEACCES, "以一种访问权限不允许的方式做了一个访问套接字的尝试。"},
    {WSAEFAULT, "系统检测到在一个调用中尝试使用指针参数时的无效指针地址。"},
    {WSAEINVAL, "提供了一个无效的参数。"},
    {WSAEMFILE, "打开的套接字太多。"},
    {WSAEWOULDBLOCK, "无法立即完成一个非阻止性套接字操作。"},
    {WSAENOTSOCK, "在一个非套接字上尝试了一个操作。"},
    {WSAEMSGSIZE,
     "一个在数据报套接字上发送的消息大于内部消息缓冲区或其他一些网络限制，或该用户用于接收数据报的缓冲区比数据报小。"},
    {WSAEAFNOSUPPORT, "使用了与请求的协议不兼容的地址。"},
    {WSAEADDRINUSE, "通常每个套接字地址(协议/网络地址/端口)只允许使用一次。"},
    {WSAEADDRNOTAVAIL, "在其上下文中，该请求的地址无效。"},
    {WSAENETDOWN, "套接字操作遇到了一个已死的网络。"},
    {WSAENETUNREACH, "向一个无法连接的网络尝试了一个套接字操作。"},
    {WSAENETRESET, "当该操作在进行中，由于保持活动的操作检测到一个故障，该连接中断。"},
    {WSAECONNABORTED, "你的主机中的软件中止了一个已建立的连接。"},
    {WSAECONNRESET, "远程主机强迫关闭了一个现有的连接。"},
    {WSAENOBUFS, "由于系统缓冲区空间不足或队列已满，不能执行套接字上的操作。"},
    {WSAENOTCONN,
     "由于套接字没有连接并且(当使用一个 sendto 调用发送数据报套接字时)没有提供地址，发送或接收数据的请求没有被接受。"},
    {WSAETIMEDOUT, "由于连接方在一段时间后没有正确答复或连接的主机没有反应，连接尝试失败。"},
    {WSAECONNREFUSED, "由于目标计算机积极拒绝，无法连接。"},
    {WSAEHOSTUNREACH, "套接字操作尝试一个无法连接的主机。"},
    {WSANOTINITIALISED, "应用程序没有调用 WSAStartup，或者 WSAStartup 失败。"},
    {WSAHOST_NOT_FOUND, "不知道这样的主机。"},
    {WSATRY_AGAIN, "这通常是在主机名解析时出现的暂时错误，它意味着本地服务器没有从授权服务器上收到响应。"},
    {WSANO_RECOVERY, "在数据库查找中出现一个不可恢复的错误。"},
    {WSANO_DATA, "请求的名称有效，但是找不到请求的类型的数据。"},
};

// COM's own codes, several of which Wine has no text for.
constexpr Known kCom[] = {
    {static_cast<unsigned long>(E_NOTIMPL), "未实现。"},
    {static_cast<unsigned long>(E_NOINTERFACE), "不支持此接口。"},
    {static_cast<unsigned long>(E_POINTER), "无效指针。"},
    {static_cast<unsigned long>(E_ABORT), "操作已中止。"},
    {static_cast<unsigned long>(E_FAIL), "未指定的错误。"},
    {static_cast<unsigned long>(E_UNEXPECTED), "灾难性故障。"},
    {static_cast<unsigned long>(RPC_E_CHANGED_MODE), "无法在设置线程模式后对其加以更改。"},
    {static_cast<unsigned long>(CLASS_E_NOAGGREGATION), "类不支持聚合(或类对象是远程的)。"},
    {static_cast<unsigned long>(REGDB_E_CLASSNOTREG), "没有注册类。"},
    {static_cast<unsigned long>(CO_E_NOTINITIALIZED), "尚未调用 CoInitialize。"},
    {static_cast<unsigned long>(CO_E_SERVER_EXEC_FAILURE), "服务器运行失败。"},
};

// Plain linear search, reached only after the lookups in error_text_with came back empty. The
// three tables hold codes from separate ranges (0xE000xxxx, the Winsock numbers from 10000 up, and
// 0x8xxxxxxx), so the order in which they are searched does not change the result.
const char* own_text(unsigned long code) {
  // The arrays differ in length and therefore in type; as spans they can share one initializer
  // list.
  for (std::span<const Known> table :
       {std::span<const Known>(kSetupApi), std::span<const Known>(kWinsock), std::span<const Known>(kCom)}) {
    for (const Known& k : table) {
      if (k.code == code) return k.text;
    }
  }
  // Null, not an empty string, tells the caller to fall back on the number.
  return nullptr;
}

// Failure bit plus facility 7 in the upper word, 0x80070000. The lower 16 bits are left free for
// the Win32 code.
constexpr unsigned long kWin32Hresult = 0x80000000ul | (FACILITY_WIN32 << 16);
// The same layout with facility 15, giving 0x800F0000.
constexpr unsigned long kSetupApiHresult = 0x80000000ul | (FACILITY_SETUPAPI << 16);

// All three top bits have to be set. 0xE000020B passes; its HRESULT form 0x800F020B does not,
// because bits 29 and 30 are clear there.
bool is_setupapi(unsigned long code) { return (code & kSetupApiBits) == kSetupApiBits; }

// The Win32 or SetupAPI code an HRESULT wraps, as GetLastError would give
// it; any other code as it is.
unsigned long unwrapped(unsigned long code) {
  // 0x80070005 becomes 5. The whole upper word is compared, so an HRESULT of another facility,
  // such as 0x80040154, is not cut down to a number that would mean something else.
  if ((code & 0xFFFF0000ul) == kWin32Hresult) return code & 0xFFFF;
  // 0x800F020B becomes 0xE000020B, the key under which kSetupApi lists ERROR_NO_SUCH_DEVINST.
  if ((code & 0xFFFF0000ul) == kSetupApiHresult) return kSetupApiBits | (code & 0xFFFF);
  return code;
}

// Zero-padded to eight digits, so 5 is shown as 0x00000005. The text takes 18 bytes with its
// terminator in UTF-8, well within the buffer.
std::string unknown_code(unsigned long code) {
  char text[32];
  std::snprintf(text, sizeof text, "错误 0x%08lX", code);
  return text;
}

}  // namespace

// Returns an empty string when the system has no text for the code; error_text_with relies on that
// to go on to its next attempt.
std::string system_message(unsigned long code) {
  wchar_t* msg = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, so the argument is
  // really the address of msg, hence the cast. IGNORE_INSERTS is needed because no arguments are
  // passed: placeholders such as %1 stay in the text instead of being filled in.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string out;
  // n counts characters without the terminator. System messages usually end in a line break, which
  // would otherwise end up in the middle of a caller's sentence.
  if (n && msg) out = text::trim(text::narrow(std::wstring_view(msg, n)));
  // The buffer came from the local heap and belongs to the caller; it is freed only after its text
  // has been copied into out.
  if (msg) LocalFree(msg);
  return out;
}

// Each further lookup runs only if the text is still empty and the spelling differs from the code
// already tried. For 0xE000020B the second is skipped and the third asks for 0x800F020B; for
// 0x800F020B the second asks for 0xE000020B and the third is skipped; for 0x80070005 the second
// asks for 5.
std::string error_text_with(unsigned long code, MessageLookup system) {
  const unsigned long plain = unwrapped(code);
  // The system knows a SetupAPI code, if at all, by its HRESULT form.
  const unsigned long as_hresult = is_setupapi(plain) ? kSetupApiHresult | (plain & 0xFFFF) : code;
  // The code as received goes first, so a text specific to that exact form is preferred to one for
  // its unwrapped form.
  std::string out = system(code);
  if (out.empty() && plain != code) out = system(plain);
  if (out.empty() && as_hresult != code) out = system(as_hresult);
  if (out.empty()) {
    // The tables are searched by the unwrapped code, but a number shown for want of a text is the
    // one the caller passed in.
    const char* own = own_text(plain);
    out = own ? own : unknown_code(code);
  }
  return out;
}

std::string error_text(unsigned long code) { return error_text_with(code, &system_message); }

// The last error is read before any other work, since the calls made while building the text may
// overwrite it. For the same reason call this directly after the call that failed.
std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace orv::win
