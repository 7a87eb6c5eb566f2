#pragma once
#include "pipeline/common/failure.h"

#include <QString>

#include <optional>

// Starts samp.exe from the install folder under the base folder, in that folder, without
// waiting on it. Says why when it could not.
std::optional<Failure> launchSampClient(const QString &baseFolder);
