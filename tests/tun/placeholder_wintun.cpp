// A library by Wintun's file name that exports none of Wintun's functions:
// what the Xray core finds when wintun.dll is some other DLL.
extern "C" __declspec(dllexport) int qorl_placeholder_wintun() { return 0; }
