/*
 * Opens the client's key, creating it only when it is missing, stores the path of the game
 * executable there and closes the key. A refused registry call gives written = false with no
 * words; an exception also puts its text into raised.
 */
#include "pipeline/system/samp_registry.h"

#include <exception>

RegistryWrite updateSampRegistry(RegistryApi &registry, const std::u16string &baseFolder, paths::Style style)
{
    try {
        const std::u16string keyPath = u"Software\\SAMP";
        RegistryApi::Handle key = nullptr;
        const long opened = registry.openKey(keyPath, key);
        if (opened == RegistryApi::FileNotFound) {
            if (registry.createKey(keyPath, key) != RegistryApi::Success)
                return {};
        } else if (opened != RegistryApi::Success) {
            return {}; // access denied and the like: no creation is tried
        }
        const std::u16string gamePath = paths::join(paths::installFolder(baseFolder, style), paths::GameExecutable, style);
        std::u16string data = gamePath;
        data.push_back(u'\0');
        // REG_SZ sizes count bytes including the NUL: a path of 10 characters gives (10 + 1) * 2 =
        // 22.
        const auto byteSize = static_cast<unsigned long>(data.size() * sizeof(char16_t));
        const long written = registry.setStringValue(key, u"gta_sa_exe", data, byteSize);
        registry.closeKey(key);
        return {written == RegistryApi::Success, {}};
    } catch (const std::exception &error) {
        return {false, error.what()};
    }
}
