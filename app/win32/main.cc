// Orrinvale's entry: identity, one copy per machine, the window and its loop.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/quenlo_app.h"
#include "app/system.h"
#include "app/texts.h"
#include "app/win32/build_info.h"
#include "app/win32/main_window.h"
#include "app/win32/wow64_guard.h"
#include "history/server_history.h"
#include "platform/elevation.h"
#include "platform/instance.h"
#include "platform/text.h"
#include "platform/win_library.h"

namespace {

// "Global\" puts the name in the namespace that every logon session shares,
// so a copy started by another user or elevated finds it too. The name is the
// one earlier releases of the program used: a copy of any release keeps the
// others from running beside it on the same ports.
constexpr const char* kInstanceMutex = "Global\\QuenloApp_VARDIS_Unique_Mutex_2024";
constexpr const char* kAlreadyRunningText =
    "程序已经在运行中！\n\n请勿重复启动程序。\n\n如需重新启动，请先关闭已运行的实例。";
constexpr const char* kAlreadyRunningCaption = orv::texts::kAlreadyRunning;

// False when another copy runs; the user has then been told so. A guard that
// cannot be made at all does not stop us.
bool check_single_instance(orv::platform::InstanceGuard& guard) {
  if (guard.claim() != orv::platform::InstanceClaim::kAlreadyRunning) return true;
  MessageBoxW(nullptr, orv::text::widen(kAlreadyRunningText).c_str(), orv::text::widen(kAlreadyRunningCaption).c_str(),
              MB_ICONINFORMATION);
  return false;
}

// The machine as this program sees it: the folder window belongs to ours,
// and the single-instance guard is the one WinMain holds.
class ProgramSystem final : public orv::app::SystemWrapper {
 public:
  ProgramSystem(HWND owner, orv::platform::InstanceGuard& instance)
      : SystemWrapper(orv::app::real_system()), owner_(owner), instance_(instance) {}

  orv::platform::ShellResult open_folder(const std::filesystem::path& folder) override {
    return orv::platform::open_folder(folder, owner_);
  }
  void release_instance() override { instance_.release(); }
  orv::platform::InstanceClaim reclaim_instance() override { return instance_.claim(); }

 private:
  HWND owner_;
  orv::platform::InstanceGuard& instance_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_cmd) {
  // Before anything can load a DLL by name: only from the system folder.
  // Where Windows 7 lacks the update that allows that, the current folder
  // at least leaves the search; the program's own folder stays in it there.
  orv::win::restrict_dll_search();
  if (orv::app::win32::refuse_under_wow64()) return 0;
  orv::app::AppInfo info;
  info.config = orv::history::locate_config();
  orv::platform::set_app_user_model_id(orv::app::APP_TITLE);  // a refusal changes nothing
  // Held until the process ends, except while a restart hands it over.
  orv::platform::InstanceGuard instance(kInstanceMutex);
  if (!check_single_instance(instance)) return 0;

  // The Save As dialog and the shell calls want a single-threaded apartment
  // on the UI thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);

  orv::app::win32::MainWindowArgs args;
  args.title = orv::app::APP_TITLE;
  args.icon_file = orv::app::APP_ICON_FILE;
  orv::app::win32::MainWindow window(args);
  if (!window.hwnd()) return 1;

  info.version = orv::app::win32::module_version(nullptr);
  info.build_date = orv::app::win32::iso_date(__DATE__);
  ProgramSystem system(window.hwnd(), instance);

  orv::app::QuenloApp app(window, system, std::move(info));
  window.set_actions([&app](orv::app::Action a) { app.act(a); });
  window.show(show_cmd);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!window.dialog_message(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Ends the process while the application is still alive, so background
  // threads are cut off instead of racing its destruction.
  ExitProcess(0);
}
