// The registry calls on Windows: advapi32 under HKEY_CURRENT_USER.
#include "pipeline/system/registry_api.h"

#include <windows.h>

namespace {

// Passes each call straight on, with the HKEY itself as the Handle. Windows result codes are
// returned unchanged, which works because the constants in RegistryApi have the same values.
class WindowsRegistry : public RegistryApi {
public:
    long openKey(const std::u16string &subKey, Handle &handle) override
    {
        HKEY key = nullptr;
        const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, wide(subKey), 0, KEY_ALL_ACCESS, &key);
        // Set on failure too, so the handle means something only when the result is Success.
        handle = key;
        return result;
    }

    long createKey(const std::u16string &subKey, Handle &handle) override
    {
        HKEY key = nullptr;
        // Required by the call's caller-side contract here but not passed on: an existing key is
        // opened just as a new one is created.
        DWORD disposition = 0;
        const LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, wide(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &key, &disposition);
        handle = key;
        return result;
    }

    long setStringValue(Handle handle, const std::u16string &name, const std::u16string &dataWithNul,
                        unsigned long byteSize) override
    {
        return RegSetValueExW(static_cast<HKEY>(handle), wide(name), 0, REG_SZ,
                              reinterpret_cast<const BYTE *>(dataWithNul.data()), byteSize);
    }

    long closeKey(Handle handle) override { return RegCloseKey(static_cast<HKEY>(handle)); }

private:
    // wchar_t has 16 bits on Windows, like char16_t. The pointer refers to the string's own buffer
    // and is valid only while that string lives unchanged.
    static const wchar_t *wide(const std::u16string &text) { return reinterpret_cast<const wchar_t *>(text.c_str()); }
};

} // namespace

RegistryApi &hostRegistry()
{
    static WindowsRegistry registry;
    return registry;
}
