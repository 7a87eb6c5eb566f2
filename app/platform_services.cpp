#include "app/platform_services.h"

#include "installer/installer_services.h"
#include "pipeline/folder_picker.h"

#include <QDesktopServices>
#include <QFileSelector>

#include <exception>

std::vector<PlatformService> installerPlatformServices()
{
    return {
        {"folder picker", [] { InstallerServices::current().folderPicker = std::make_shared<DialogFolderPicker>(); }},
        {"file selector", [] { static QFileSelector selector; (void)selector.allSelectors(); }},
        {"url launcher", [] { (void)&QDesktopServices::openUrl; }},
    };
}

int registerPlatformServices(const std::vector<PlatformService> &services, std::ostream &out)
{
    int failed = 0;
    for (const auto &service : services) {
        try {
            service.registerService();
        } catch (const std::exception &error) {
            ++failed;
            out << "Could not register the " << service.name << " plug-in: " << error.what() << std::endl;
        } catch (...) {
            ++failed;
            out << "Could not register the " << service.name << " plug-in: unknown failure" << std::endl;
        }
    }
    return failed;
}
