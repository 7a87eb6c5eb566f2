#pragma once
// The four registry calls the game path registration makes, under HKEY_CURRENT_USER.
// On Windows they are advapi32's; elsewhere a small stand-in keeps the values in a file.
// Plain C++: the Windows build and its tests use this header without Qt.
#include <string>

struct RegistryApi {
    using Handle = void *;
    static constexpr long Success = 0;      // ERROR_SUCCESS
    static constexpr long FileNotFound = 2; // ERROR_FILE_NOT_FOUND
    static constexpr long AccessDenied = 5; // ERROR_ACCESS_DENIED

    virtual ~RegistryApi() = default;
    // RegOpenKeyExW(HKCU, subKey, 0, KEY_ALL_ACCESS, &handle)
    virtual long openKey(const std::u16string &subKey, Handle &handle) = 0;
    // RegCreateKeyExW(HKCU, subKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &handle, &disposition)
    virtual long createKey(const std::u16string &subKey, Handle &handle) = 0;
    // RegSetValueExW(handle, name, 0, REG_SZ, data, byteSize); data ends with its NUL
    virtual long setStringValue(Handle handle, const std::u16string &name, const std::u16string &dataWithNul,
                                unsigned long byteSize) = 0;
    // RegCloseKey(handle)
    virtual long closeKey(Handle handle) = 0;
};

RegistryApi &hostRegistry();
