#include "pipeline/extraction/extracted_files.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace extracted_files {

namespace {

bool staysInside(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}

struct Entry {
    QString path;
    qint64 size = 0;
    bool folder = false;
    bool anti = false;
    bool link = false;
    bool hasPath = false;
};

} // namespace

QList<ListedFile> read(const QString &listing)
{
    QList<ListedFile> files;
    // Entries follow the line of dashes; the archive's own properties come before it.
    qsizetype at = listing.indexOf(QStringLiteral("\n----------"));
    if (at < 0)
        return files;
    at = listing.indexOf(QLatin1Char('\n'), at + 1);
    QHash<QString, qsizetype> seen; // a path listed twice: the later entry is what 7-Zip leaves
    Entry entry;
    auto take = [&] {
        if (entry.hasPath && !entry.folder && !entry.anti) {
            QString path = entry.path;
            path.replace(QLatin1Char('\\'), QLatin1Char('/'));
            while (path.startsWith(QStringLiteral("./")))
                path.remove(0, 2);
            if (staysInside(path)) {
                ListedFile file{path, entry.size, entry.link};
                if (const auto known = seen.constFind(path); known != seen.constEnd())
                    files[*known] = file;
                else {
                    seen.insert(path, files.size());
                    files << file;
                }
            }
        }
        entry = {};
    };
    while (at >= 0 && at < listing.size()) {
        const qsizetype end = listing.indexOf(QLatin1Char('\n'), at + 1);
        QStringView line = QStringView(listing).mid(at + 1, (end < 0 ? listing.size() : end) - at - 1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        at = end;
        if (line.isEmpty()) {
            take();
            continue;
        }
        // "Key = value"; a field with no value may end at " =".
        const qsizetype equals = line.indexOf(QStringLiteral(" = "));
        if (equals < 0 && !line.endsWith(QStringLiteral(" =")))
            continue;
        const QStringView key = equals < 0 ? line.chopped(2) : line.left(equals);
        const QStringView value = equals < 0 ? QStringView() : line.mid(equals + 3);
        if (key == QLatin1String("Path")) {
            if (entry.hasPath)
                take();
            entry.path = value.toString();
            entry.hasPath = true;
        } else if (key == QLatin1String("Size"))
            entry.size = value.trimmed().toLongLong();
        else if (key == QLatin1String("Folder"))
            entry.folder = value.startsWith(QLatin1Char('+'));
        else if (key == QLatin1String("Anti"))
            entry.anti = value.startsWith(QLatin1Char('+'));
        else if (key == QLatin1String("Attributes")) {
            // Windows' letters first ("D" a folder), then, from Unix, the mode ("l" a link).
            const qsizetype space = value.indexOf(QLatin1Char(' '));
            if (value.left(space < 0 ? value.size() : space).contains(QLatin1Char('D')))
                entry.folder = true;
            if (space >= 0 && value.mid(space + 1).startsWith(QLatin1Char('l')))
                entry.link = true;
        }
    }
    take();
    return files;
}

QList<MissingFile> notOnDisk(const QString &installFolder, const QList<ListedFile> &files)
{
    QList<MissingFile> missing;
    const QString root = installFolder.endsWith(QLatin1Char('/')) || installFolder.endsWith(QLatin1Char('\\'))
                             ? installFolder
                             : installFolder + QLatin1Char('/');
    for (const ListedFile &file : files) {
        const QFileInfo info(root + file.path);
        if (file.link) {
            // A link's own size is its target's name: only that it is there counts.
            if (!info.isSymLink() && !info.exists())
                missing << MissingFile{file.path, file.size, -1};
            continue;
        }
        if (!info.isFile())
            missing << MissingFile{file.path, file.size, -1};
        else if (info.size() < file.size)
            missing << MissingFile{file.path, file.size, info.size()};
    }
    return missing;
}

QList<MissingFile> merged(const QList<MissingFile> &first, const QList<MissingFile> &second)
{
    QList<MissingFile> all = second;
    QSet<QString> known;
    for (const MissingFile &file : second)
        known.insert(file.path);
    for (const MissingFile &file : first)
        if (!known.contains(file.path))
            all << file;
    return all;
}

} // namespace extracted_files
