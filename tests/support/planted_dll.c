// A DLL with a name no system has, put beside a test program to stand for
// one planted in a download folder.
__declspec(dllexport) int orv_planted_probe(void) { return 42; }
