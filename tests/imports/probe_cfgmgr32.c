// Imports one function that cfgmgr32 exports only since Windows 8: the
// import check must refuse this program.
#include <windows.h>
#include <cfgmgr32.h>

// Declared here: MinGW's header does not declare it.
DWORD WINAPI CM_Register_Notification(void* filter, void* context, void* callback, void** notify);

int main(void) {
  void* n = NULL;
  return CM_Register_Notification(NULL, NULL, NULL, &n) == CR_SUCCESS ? 0 : 1;
}
