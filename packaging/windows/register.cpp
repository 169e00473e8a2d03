// tallyra_register.exe: registers or unregisters the servers installed beside it, as the installer's
// own step (an installer may run only programs it installs). One per bitness: a 32-bit program
// writes the 32-bit view of the registry, a 64-bit one the 64-bit view.
//   tallyra_register register     the compatibility edition, then the current one (which then owns
//                                 the ProgIDs they share), then the reference host
//   tallyra_register unregister   the same in reverse order; answers failure only when a server
//                                 that is there cannot be unregistered
//   tallyra_register open FOLDER  lets the machine's Users group change what is in FOLDER (the
//                                 home every user of the machine shares), inherited by what is made
//                                 there
// Either way it tells running programs that the machine's environment changed (the installer
// sets or removes TALLYRA_HOME there), so that what they start next sees the home.
#include <ole2.h>
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>

namespace {

constexpr const wchar_t* kServers[] = {L"tallyra_compat.dll", L"tallyra.dll", L"tallyra_host.dll",
                                       L"tallyra_workbook.dll"};

std::wstring own_folder() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// Calls the server's entry point; answers its result, or a failure when the library or the entry
// point is not there.
HRESULT call(const std::wstring& library, const char* entry) {
    HMODULE m = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) return HRESULT_FROM_WIN32(GetLastError());
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, entry)));
    HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(m);
    return hr;
}

// Adds an inheritable "modify" entry for BUILTIN\Users to folder's access list.
int open_to_users(const wchar_t* folder) {
    PSID users = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-32-545", &users)) return 1;
    PACL old_acl = nullptr, new_acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_acl,
                                     nullptr, &sd);
    if (rc == ERROR_SUCCESS) {
        EXPLICIT_ACCESSW access{};
        access.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | DELETE;
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        access.Trustee.ptstrName = static_cast<LPWSTR>(users);
        rc = SetEntriesInAclW(1, &access, old_acl, &new_acl);
    }
    if (rc == ERROR_SUCCESS)
        rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, new_acl, nullptr);
    if (new_acl) LocalFree(new_acl);
    if (sd) LocalFree(sd);
    LocalFree(users);
    if (rc != ERROR_SUCCESS) {
        std::fwprintf(stderr, L"tallyra_register: cannot open %ls to the machine's users (%lu)\n", folder,
                      static_cast<unsigned long>(rc));
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"open") == 0) return open_to_users(argv[2]);
    bool install = argc == 2 && std::wcscmp(argv[1], L"register") == 0;
    bool remove = argc == 2 && std::wcscmp(argv[1], L"unregister") == 0;
    if (!install && !remove) {
        std::fwprintf(stderr, L"usage: tallyra_register register | unregister | open FOLDER\n");
        return 2;
    }
    if (FAILED(OleInitialize(nullptr))) return 1;
    std::wstring folder = own_folder();
    int failed = 0;
    for (size_t k = 0; k < std::size(kServers); ++k) {
        const wchar_t* server = kServers[install ? k : std::size(kServers) - 1 - k];
        std::wstring path = folder + server;
        if (remove && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        HRESULT hr = call(path, install ? "DllRegisterServer" : "DllUnregisterServer");
        if (FAILED(hr)) {
            std::fwprintf(stderr, L"tallyra_register: %ls failed for %ls (0x%08lx)\n",
                          install ? L"DllRegisterServer" : L"DllUnregisterServer", path.c_str(),
                          static_cast<unsigned long>(hr));
            ++failed;
        }
    }
    OleUninitialize();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &answer);
    return failed ? 1 : 0;
}
