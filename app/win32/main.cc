// Orrinvale's entry: identity, one copy per machine, the window and its loop.
#include <windows.h>
#include <commctrl.h>

#include "app/quenlo_app.h"
#include "app/win32/main_window.h"
#include "history/server_history.h"
#include "platform/instance.h"
#include "platform/text.h"

namespace {

constexpr const char* kInstanceMutex = "Global\\QuenloApp_VARDIS_Unique_Mutex_2024";
constexpr const char* kAlreadyRunningText =
    "程序已经在运行中！\n\n请勿重复启动程序。\n\n如需重新启动，请先关闭已运行的实例。";
constexpr const char* kAlreadyRunningCaption = "程序已运行";

// False when another copy runs; the user has then been told so. A guard that
// cannot be made at all does not stop us.
bool check_single_instance() {
  using orv::platform::InstanceClaim;
  if (orv::platform::claim_single_instance(kInstanceMutex) != InstanceClaim::kAlreadyRunning) {
    return true;
  }
  MessageBoxW(nullptr, orv::text::widen(kAlreadyRunningText).c_str(),
              orv::text::widen(kAlreadyRunningCaption).c_str(), MB_ICONINFORMATION);
  return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_cmd) {
  orv::app::AppDeps deps;
  deps.config_path = orv::history::get_config_path();
  orv::platform::set_app_user_model_id(orv::app::APP_TITLE);  // a refusal changes nothing
  if (!check_single_instance()) return 0;

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  orv::app::win32::MainWindowArgs args;
  args.title = orv::app::APP_TITLE;
  args.icon_file = orv::app::APP_ICON_FILE;
  orv::app::win32::MainWindow window(args);
  if (!window.hwnd()) return 1;
  orv::app::QuenloApp app(window, std::move(deps));
  window.set_actions({
      .refresh = [&app] { app.refresh_adapter_status(); },
      .remove = [&app] { app.remove_adapter(); },
      .save = [&app] { app.add_current_server_to_history(); },
      .read_vin = [&app] { app.read_vin_async(); },
      .start = [&app] { app.start_services(); },
      .stop = [&app] { app.stop_services(); },
      .select_server = [&app] { app.on_select_server(); },
      .closing = [&app] { app.on_closing(); },
  });
  window.show(show_cmd);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(window.hwnd(), &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Ends the process while the application is still alive, so background
  // threads are cut off instead of racing its destruction.
  ExitProcess(0);
}
