#pragma once
// Records the installed gta_sa.exe for the SA-MP client. Plain C++, shared with Windows tests.
#include "pipeline/disk/path_rules.h"
#include "pipeline/system/registry_api.h"

#include <string>

// What became of the write: whether the value was written, and the words of a failure raised on
// the way (empty when none), which the caller prints for diagnosis.
struct RegistryWrite {
    bool written = false;
    std::string raised;
};

// Writes HKCU\Software\SAMP "gta_sa_exe" (REG_SZ) = <base>\SAMP Zelvar\gta_sa.exe, creating the
// key when missing.
RegistryWrite updateSampRegistry(RegistryApi &registry, const std::u16string &baseFolder, paths::Style style);
