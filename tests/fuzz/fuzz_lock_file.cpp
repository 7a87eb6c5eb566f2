// The install lock a player's base folder may hold: any bytes, read by the run as it takes the lock.
#include "pipeline/install_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_lock_file";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir folder;
    InstallSettings settings;
    settings.baseFolder = folder.path();
    QDir().mkpath(settings.downloadsFolder());
    QFile lock(settings.lockPath());
    if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    lock.write(reinterpret_cast<const char *>(data), qint64(size));
    lock.close();
    {
        InstallRun run(settings);
        run.lock();
    }
    QFile::remove(settings.lockPath());
    return 0;
}
