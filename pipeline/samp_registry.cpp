/*
 * Stores the game's path in the registry through RegistryApi. The key is opened first and created
 * only when it does not exist; any other error ends the attempt.
 */
#include "pipeline/samp_registry.h"

#include <exception>

bool updateSampRegistry(RegistryApi &registry, const std::u16string &baseFolder, paths::Style style,
                        std::ostream &diagnostics)
{
    try {
        const std::u16string keyPath = u"Software\\SAMP";
        RegistryApi::Handle key = nullptr;
        const long opened = registry.openKey(keyPath, key);
        if (opened == RegistryApi::FileNotFound) {
            if (registry.createKey(keyPath, key) != RegistryApi::Success)
                return false;
        } else if (opened != RegistryApi::Success) {
            return false; // access denied and the like: no creation is tried
        }
        const std::u16string gamePath = paths::join(paths::installFolder(baseFolder, style), paths::GameExecutable, style);
        std::u16string data = gamePath;
        data.push_back(u'\0');
        // The size is in bytes and includes the ending zero, as REG_SZ expects: a path of 10
        // characters gives 22.
        const auto byteSize = static_cast<unsigned long>(data.size() * sizeof(char16_t));
        const long written = registry.setStringValue(key, u"gta_sa_exe", data, byteSize);
        // Closed before the result is looked at, so a failed write releases the key too.
        registry.closeKey(key);
        return written == RegistryApi::Success;
    } catch (const std::exception &error) {
        diagnostics << "Error updating registry: Exception: " << error.what() << std::endl;
        return false;
    }
}
