// Imports one function of kernel32, a DLL on the list, that Windows 7
// lacks: the import check must refuse this program.
#include <windows.h>

int main(void) {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return (int)(t.dwLowDateTime & 1);
}
