// Stand-in for the Windows registry on other systems: keys and values of the current
// user's hive kept as JSON in the user's configuration folder, with the registry's codes.
#include "pipeline/system/registry_api.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Keeps no state of its own: each open, create and write reads the whole file again, and a change
// writes all of it back. The top-level object maps a key's full path to an object of its values. A
// Handle is a heap-allocated copy of that path, to be given back through closeKey.
class FileRegistry : public RegistryApi {
public:
    long openKey(const std::u16string &subKey, Handle &handle) override
    {
        QJsonObject hive;
        if (!load(hive))
            return AccessDenied;
        // Paths are flat names here, not a tree, so only a key stored under exactly this spelling
        // is found.
        if (!hive.contains(QString::fromStdU16String(subKey)))
            return FileNotFound;
        handle = remember(subKey);
        return Success;
    }

    long createKey(const std::u16string &subKey, Handle &handle) override
    {
        QJsonObject hive;
        if (!load(hive))
            return AccessDenied;
        const QString name = QString::fromStdU16String(subKey);
        // A key that exists is left alone, so creating it again keeps its values.
        if (!hive.contains(name)) {
            hive.insert(name, QJsonObject());
            if (!save(hive))
                return AccessDenied;
        }
        handle = remember(subKey);
        return Success;
    }

    long setStringValue(Handle handle, const std::u16string &name, const std::u16string &dataWithNul,
                        unsigned long byteSize) override
    {
        const auto *key = static_cast<std::u16string *>(handle);
        QJsonObject hive;
        if (!key || !load(hive))
            return AccessDenied;
        const QString keyName = QString::fromStdU16String(*key);
        QJsonObject values = hive.value(keyName).toObject();
        // Building from c_str() stops at the first NUL, so the terminator is not stored, while
        // "size" keeps the caller's count: "ab" with its NUL is 6 bytes.
        std::u16string text(dataWithNul.c_str()); // REG_SZ ends at its NUL
        values.insert(QString::fromStdU16String(name),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("REG_SZ")},
                                  {QStringLiteral("data"), QString::fromStdU16String(text)},
                                  {QStringLiteral("size"), double(byteSize)}});
        hive.insert(keyName, values);
        return save(hive) ? Success : AccessDenied;
    }

    long closeKey(Handle handle) override
    {
        // Frees what remember allocated; the handle must not be used or closed again after this.
        delete static_cast<std::u16string *>(handle);
        return Success;
    }

private:
    static QString filePath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/zelvar-installer/registry.json");
    }

    static Handle remember(const std::u16string &subKey) { return new std::u16string(subKey); }

    static bool load(QJsonObject &hive)
    {
        QFile file(filePath());
        // No file yet means an empty registry, not a failure, so that openKey can answer
        // FileNotFound and createKey can start the file.
        if (!file.exists())
            return true;
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        hive = QJsonDocument::fromJson(bytes).object();
        return true;
    }

    static bool save(const QJsonObject &hive)
    {
        // QSaveFile does not create missing folders.
        QDir().mkpath(QFileInfo(filePath()).absolutePath());
        QSaveFile file(filePath());
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(hive).toJson());
        // The new content replaces the old file only here; an earlier write error makes commit
        // return false and leaves the old file in place.
        return file.commit();
    }
};

} // namespace

RegistryApi &hostRegistry()
{
    static FileRegistry registry;
    return registry;
}
