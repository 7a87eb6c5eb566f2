/*
 * Turns 7-Zip's technical listing into a list of expected files and compares that list with the
 * disk. read() collects the listing one entry at a time and passes each path through staysInside()
 * and writtenName() before storing it, so the later functions work with names as they should be on
 * disk. notOnDisk() looks the stored files up through onDisk(), and merged() joins the results of
 * two such checks. The functions share no state; a name that was changed on the way travels along
 * in `listed`, so reports can show the archive's own name.
 */
#include "pipeline/extraction/extracted_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace extracted_files {

namespace {

// Expects '/' between the parts, so read() replaces Windows' backslashes first. Only a whole part
// equal to ".." is refused: "a/../b" fails, "a..b/c" passes.
bool staysInside(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}

// What has been read of one entry so far. Its fields arrive on separate lines, so whether it is a
// file to keep is decided only when the entry ends.
struct Entry {
    QString path;
    qint64 size = 0;
    bool folder = false;
    bool anti = false;
    bool link = false;
    bool hasPath = false;
};

} // namespace

// With Windows' rules "a?. " becomes "a_. " in the first loop and "a___" in the second.
QString writtenName(const QString &part, paths::Style style)
{
    if (style != paths::Style::Windows)
        return part;
    QString name = part;
    for (QChar &c : name)
        if (c.unicode() < 0x20 || QStringView(u":*?\"<>|").contains(c))
            c = QLatin1Char('_');
    // Runs before the device test, which therefore sees "CON." as "CON_" and adds nothing, while
    // "con.txt" has the base "CON" and becomes "_con.txt".
    for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == QLatin1Char('.') || name[i] == QLatin1Char(' ')); --i)
        name[i] = QLatin1Char('_');
    const QString base = name.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    // isDigit() also accepts the digits of other scripts; the limit of 0x80 leaves only 0 to 9.
    const bool numbered = base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
                          && base[3].isDigit() && base[3].unicode() < 0x80;
    if (devices.contains(base) || numbered)
        name.prepend(QLatin1Char('_'));
    return name;
}

// Measures the written names, so a '_' put in front counts too. Exactly 255 passes. A part of 200
// "é" is 200 characters under Windows' rules but 400 bytes, too long, elsewhere.
std::optional<QString> nameTooLong(const QList<ListedFile> &files, paths::Style style)
{
    for (const ListedFile &file : files)
        for (const QString &part : file.path.split(QLatin1Char('/')))
            if ((style == paths::Style::Windows ? part.size() : part.toUtf8().size()) > 255)
                return file.listed.isEmpty() ? file.path : file.listed;
    return std::nullopt;
}

QList<ListedFile> read(const QString &listing, paths::Style style)
{
    QList<ListedFile> files;
    // Entries follow the line of dashes; the archive's own properties come before it.
    qsizetype at = listing.indexOf(QStringLiteral("\n----------"));
    if (at < 0)
        return files;
    // From here on `at` is the line break before the next line to read. It becomes -1 after a last
    // line without a line break, which ends the loop.
    at = listing.indexOf(QLatin1Char('\n'), at + 1);
    // A path listed twice: the later entry is what 7-Zip leaves (on Windows, names that differ only
    // in case are one file).
    QHash<QString, qsizetype> seen;
    Entry entry;
    auto take = [&] {
        if (entry.hasPath && !entry.folder && !entry.anti) {
            QString path = entry.path;
            if (style == paths::Style::Windows) // 7-Zip lists Windows paths with backslashes
                path.replace(QLatin1Char('\\'), QLatin1Char('/'));
            while (path.startsWith(QStringLiteral("./")))
                path.remove(0, 2);
            // Tested before the parts are renamed: with Windows' rules writtenName() turns ".."
            // into "__", and the test would no longer see it.
            if (staysInside(path)) {
                QStringList parts = path.split(QLatin1Char('/'));
                for (QString &part : parts)
                    part = writtenName(part, style);
                const QString written = parts.join(QLatin1Char('/'));
                ListedFile file{written, entry.size, entry.link, written == path ? QString() : path};
                const QString key = style == paths::Style::Windows ? written.toCaseFolded() : written;
                // The later entry takes the earlier one's place in the list, so the indexes in
                // `seen` stay valid. On Windows "A.txt" of 5 bytes and then "a.txt" of 9 leave one
                // file, "a.txt" of 9.
                if (const auto known = seen.constFind(key); known != seen.constEnd())
                    files[*known] = file;
                else {
                    seen.insert(key, files.size());
                    files << file;
                }
            }
        }
        // Reset even when nothing was taken, or a folder's flag would carry over into the next
        // entry.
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
        // The first " = " divides the line, so "Path = a = b" gives the value "a = b".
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
    // The last entry may have no empty line after it.
    take();
    return files;
}

namespace {

// A name 7-Zip's listing shows with '_' for each control character (a line break, a tab) is on
// disk with the character itself: the entry of `folder` whose name, so shown, is `part`.
QString withControlCharacters(const QString &folder, const QString &part)
{
    if (!part.contains(QLatin1Char('_')))
        return {};
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Each control character is shown as one '_', so only names of equal length can match.
        if (name.size() != part.size() || name == part)
            continue;
        QString shown = name;
        for (QChar &c : shown)
            if (c.unicode() < 0x20)
                c = QLatin1Char('_');
        if (shown == part)
            return name;
    }
    return {};
}

// The file on disk for a listed path: as written, else with control characters where the listing
// shows '_'.
QFileInfo onDisk(const QString &root, const QString &path)
{
    QFileInfo info(root + path);
    // exists() follows a link and is false when its target is gone, hence the separate question
    // about the link itself.
    if (info.exists() || info.isSymLink() || !path.contains(QLatin1Char('_')))
        return info;
    // `root` ends with a separator, which notOnDisk() sees to. The walk goes part by part because
    // a folder's name can hold control characters as well.
    QString folder = root.chopped(1);
    for (const QString &part : path.split(QLatin1Char('/'))) {
        const QString direct = folder + QLatin1Char('/') + part;
        if (QFileInfo::exists(direct) || QFileInfo(direct).isSymLink()) {
            folder = direct;
            continue;
        }
        const QString real = withControlCharacters(folder, part);
        if (real.isEmpty())
            return info;
        folder += QLatin1Char('/') + real;
    }
    return QFileInfo(folder);
}

} // namespace

QList<MissingFile> notOnDisk(const QString &installFolder, const QList<ListedFile> &files)
{
    QList<MissingFile> missing;
    const QString root = installFolder.endsWith(QLatin1Char('/')) || installFolder.endsWith(QLatin1Char('\\'))
                             ? installFolder
                             : installFolder + QLatin1Char('/');
    for (const ListedFile &file : files) {
        const QFileInfo info = onDisk(root, file.path);
        const QString named = file.listed.isEmpty() ? file.path : file.listed;
        if (file.link) {
            // A link's own size is its target's name: only that it is there counts.
            if (!info.isSymLink() && !info.exists())
                missing << MissingFile{named, file.size, -1};
            continue;
        }
        // A folder in the file's place counts as not there. With 100 bytes listed, a file of 40 is
        // reported with its size and one of 120 is accepted.
        if (!info.isFile())
            missing << MissingFile{named, file.size, -1};
        else if (info.size() < file.size)
            missing << MissingFile{named, file.size, info.size()};
    }
    return missing;
}

// For a file in both lists the second check's entry stays, with the size found last: {a, b} and
// {b, c} give b, c, a.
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
