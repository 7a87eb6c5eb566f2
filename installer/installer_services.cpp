#include "installer/installer_services.h"

#include "pipeline/folder_picker.h"
#include "pipeline/registry_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

InstallerServices InstallerServices::programDefaults()
{
    InstallerServices services;
    services.sharePageUrl = QString::fromLatin1(DefaultSharePageUrl);
    services.folderPicker = std::make_shared<DialogFolderPicker>();
    services.registry = &hostRegistry();
    services.wallClockMicros = [] {
        using namespace std::chrono;
        return std::int64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
    services.closeApplication = [] {
        // At once: nothing is awaited or tidied, a started client keeps running.
        std::fflush(nullptr);
        std::_Exit(0);
    };
    return services;
}

InstallerServices &InstallerServices::current()
{
    static InstallerServices services = programDefaults();
    return services;
}
