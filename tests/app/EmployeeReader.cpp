// Stands in for the main program in the Windows build's road tests under Wine. 1.5 s after it
// starts, it reads SNO from delsl.dll beside itself, as a main program reads whom it runs for, and
// appends it as a line to "employees.txt". Only then does it show a window that takes input for a
// while.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Sleep(1500);
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetModuleFileNameW(nullptr, folder.data(), DWORD(folder.size())));
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    wchar_t number[64] = {};
    GetPrivateProfileStringW(L"LOGIN", L"SNO", L"", number, 64, (folder + L"delsl.dll").c_str());
    std::FILE* file = _wfopen((folder + L"employees.txt").c_str(), L"ab");
    if (!file)
        return 1;
    std::fprintf(file, "%ls\n", number);
    if (std::fclose(file) != 0)
        return 1;

    HWND window = CreateWindowW(L"STATIC", L"employee reader", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
    const DWORD end = GetTickCount() + 2000;
    MSG message;
    while (GetTickCount() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
