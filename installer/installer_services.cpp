#include "installer/installer_services.h"

#include "installer/dialog_folder_picker.h"
#include "pipeline/process_exit.h"
#include "pipeline/registry_api.h"

#include <chrono>

InstallerServices InstallerServices::programDefaults()
{
    InstallerServices services;
    services.install.sharePageUrl = QString::fromLatin1(DefaultSharePageUrl);
    services.install.registry = &hostRegistry();
    services.install.clock = [] {
        using namespace std::chrono;
        return std::int64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
    services.folderPicker = std::make_shared<DialogFolderPicker>();
    // At once: nothing is awaited or tidied, a started client keeps running.
    services.closeApplication = [] { endProcessNow(0); };
    return services;
}

InstallerServices &InstallerServices::current()
{
    static InstallerServices services = programDefaults();
    return services;
}
