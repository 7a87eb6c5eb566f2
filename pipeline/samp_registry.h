#pragma once
// Records the installed gta_sa.exe for the SA-MP client. Plain C++, shared with Windows tests.
#include "pipeline/path_rules.h"
#include "pipeline/registry_api.h"

#include <ostream>
#include <string>

// Writes HKCU\Software\SAMP "gta_sa_exe" (REG_SZ) = <base>\SAMP Zelvar\gta_sa.exe, creating the
// key when missing. True when the value was written; every failure gives false.
bool updateSampRegistry(RegistryApi &registry, const std::u16string &baseFolder, paths::Style style,
                        std::ostream &diagnostics);
