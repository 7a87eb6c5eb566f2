/*
 * Builds the default set of services and keeps one shared, changeable set, filled from those
 * defaults at the first call for it.
 */
#include "installer/installer_services.h"

#include "installer/dialog_folder_picker.h"
#include "pipeline/download/download_status.h"
#include "pipeline/system/process_exit.h"
#include "pipeline/system/registry_api.h"

InstallerServices InstallerServices::programDefaults()
{
    // makeRunIndicator is not set here: its member initializer already names the desktop's own.
    InstallerServices services;
    services.install.sharePageUrl = QString::fromLatin1(DefaultSharePageUrl);
    services.install.registry = &hostRegistry();
    services.install.clock = systemClockMicros;
    services.folderPicker = std::make_shared<DialogFolderPicker>();
    // At once: nothing is awaited or tidied, a started client keeps running.
    services.closeApplication = [] { endProcessNow(0); };
    return services;
}

InstallerServices &InstallerServices::current()
{
    // Handed out by reference, so a change made through it reaches later callers.
    static InstallerServices services = programDefaults();
    return services;
}
