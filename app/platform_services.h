#pragma once
// Platform services registered at start, each in its own failure scope.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct PlatformService {
    std::string name;
    std::function<void()> registerService; // throws when it cannot be registered
};

// The installer's three, in order: the folder picker, the file selector, the URL launcher.
std::vector<PlatformService> installerPlatformServices();

// Registers each in turn; a failure prints one line naming it and the start-up goes on.
// Gives the number that failed.
int registerPlatformServices(const std::vector<PlatformService> &services, std::ostream &out);
