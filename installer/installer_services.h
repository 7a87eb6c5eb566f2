#pragma once
// What the installer state needs from outside: the install settings (share page, trust,
// registry, clock, limits), the folder dialog and the close action. main and the tests set
// these before the screen is made.
#include "installer/run_indicator.h"
#include "pipeline/install_run.h"

#include <functional>
#include <memory>

class FolderPicker;

struct InstallerServices {
    InstallSettings install; // the folders are filled in for each run
    std::shared_ptr<FolderPicker> folderPicker;
    std::function<void()> closeApplication; // ends the process with exit code 0
    // What the desktop shows of a run outside the window (the taskbar and the like), for a window.
    std::function<std::unique_ptr<RunIndicator>(QWindow *)> makeRunIndicator = makeDesktopRunIndicator;

    // The program's own: the real share page, the system's folder dialog, the user's registry.
    static InstallerServices programDefaults();
    // What a newly made installer state takes; starts as programDefaults().
    static InstallerServices &current();
};

// The share page the installer downloads the game from.
inline const char *const DefaultSharePageUrl =
    "https://www.mediafire.com/file/zv7lr2mq8xk1d4c/modpack_Zelvar.7z/file";
