#pragma once
#include <QString>

#include <optional>

// Starts samp.exe from the install folder under the base folder, in that folder, without
// waiting on it. Gives the error banner's text when it could not.
std::optional<QString> launchSampClient(const QString &baseFolder);
