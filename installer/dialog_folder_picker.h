#pragma once
#include "installer/folder_picker.h"

// The system's folder dialog: folders of the local file system only, no start folder.
class DialogFolderPicker : public FolderPicker {
public:
    void pick(const QString &title, Answer answer) override;
};
