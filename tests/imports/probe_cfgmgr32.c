// Imports one function that cfgmgr32 exports only since Windows 8: the
// import check must refuse this program.
#include <windows.h>
#include <cfgmgr32.h>

int main(void) {
  HCMNOTIFICATION n = NULL;
  return CM_Register_Notification(NULL, NULL, NULL, &n) == CR_SUCCESS ? 0 : 1;
}
