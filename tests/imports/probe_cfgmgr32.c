// Imports one function that cfgmgr32 exports only since Windows 8: the
// import check must refuse this program. MinGW's import libraries have it
// for both x86 and x64.
#include <windows.h>
#include <cfgmgr32.h>

// Declared here: MinGW's header does not declare it.
DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET code, DWORD fallback);

int main(void) { return CM_MapCrToWin32Err(CR_SUCCESS, ERROR_SUCCESS) == ERROR_SUCCESS ? 0 : 1; }
