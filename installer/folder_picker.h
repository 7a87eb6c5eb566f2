#pragma once
// Asks the user for the base folder. The screen provides the dialog.
#include "pipeline/common/failure.h"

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
