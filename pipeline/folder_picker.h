#pragma once
// Asks the user for the base folder.
#include "pipeline/failure.h"

#include <QString>

#include <functional>
#include <optional>

class FolderPicker {
public:
    // folder: the chosen path, none when cancelled; failure: the dialog could not be used.
    using Answer = std::function<void(std::optional<QString> folder, std::optional<Failure> failure)>;
    virtual ~FolderPicker() = default;
    virtual void pick(const QString &title, Answer answer) = 0;
};

// The system's folder dialog: folders of the local file system only, no start folder.
class DialogFolderPicker : public FolderPicker {
public:
    void pick(const QString &title, Answer answer) override;
};
