#include "pipeline/extraction/archive_extraction.h"

#include "pipeline/common/size_format.h"
#include "pipeline/common/outside_text.h"
#include "pipeline/common/run_details.h"

#include "pipeline/disk/file_names.h"
#include "pipeline/common/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

ArchiveExtraction::ArchiveExtraction(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        const int minutes = m_settings.silenceLimitMs / 60000;
        const QString limit = minutes > 0 ? QString::number(minutes) + QStringLiteral(" min")
                                          : QString::number(m_settings.silenceLimitMs / 1000.0) + QStringLiteral(" s");
        stopProcess();
        finish(Failure::raised(Failure::Kind::SevenZip, texts::sevenZipSilent(limit)));
    });
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, [this] {
        const auto later = extracted_files::notOnDisk(m_installFolder, m_files);
        m_missing = extracted_files::merged(m_missing, later);
        qCInfo(lcExtract).noquote() << "files checked again after" << m_settings.recheckAfterMs << "ms:" << later.size()
                                    << "missing or short";
        finish(std::nullopt);
    });
}

ArchiveExtraction::~ArchiveExtraction() { cancel(); }

namespace {

// What the temporary folder came from, for a message: the path and the variables that name it.
QString describeTempFolder(const QString &root)
{
#ifdef Q_OS_WIN
    const char *const variables[] = {"TMP", "TEMP", "USERPROFILE"};
#else
    const char *const variables[] = {"TMPDIR"};
#endif
    QString text = QLatin1Char('"') + QDir::toNativeSeparators(root) + QLatin1Char('"');
    QStringList settings;
    for (const char *name : variables)
        if (qEnvironmentVariableIsSet(name))
            settings << QString::fromLatin1(name) + QStringLiteral("=\"") + qEnvironmentVariable(name) + QLatin1Char('"');
    return settings.isEmpty() ? text : text + QStringLiteral(" (") + settings.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// 7-Zip's words for an archive that is damaged or not an archive at all: downloading it again
// can mend that, unlike a full disk or a stopped 7-Zip.
bool saysArchiveIsBroken(const QString &errors)
{
    static const char *const marks[] = {"Cannot open the file as", "Unexpected end of archive", "Is not archive",
                                        "CRC Failed", "Data Error", "Headers Error"};
    for (const char *mark : marks)
        if (errors.contains(QLatin1String(mark)))
            return true;
    return false;
}

} // namespace

OrFailure<QString> ArchiveExtraction::getExecutable(const QString &source, const QString &tempRoot)
{
    QFile asset(source);
    if (!asset.exists() || asset.size() == 0)
        return Failure::raised(Failure::Kind::SevenZip, texts::SevenZipMissing);
    if (!asset.open(QIODevice::ReadOnly))
        return Failure::plain(Failure::Kind::SevenZip, texts::SevenZipNotReadable + asset.errorString());
    // An unset or missing temporary folder must not turn into the root of the file system.
    const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
    if (root.isEmpty() || !QFileInfo(root).isDir() || QDir(root).isRoot())
        return Failure::plain(Failure::Kind::Disk, texts::NoTempFolder + describeTempFolder(root));
    // A name the temporary-name facility chooses, with no prefix of the installer's own.
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        return Failure::plain(Failure::Kind::Disk, texts::NoTempFolderMade + folder.errorString());
    folder.setAutoRemove(false);
    const QString program = folder.filePath(file_names::SevenZipProgram);
    QFile copy(program);
    const QByteArray bytes = asset.readAll();
    // Closed before it is started: a file still open for writing cannot be run.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size() || !copy.flush())
        return Failure::plain(Failure::Kind::Disk, copy.errorString());
    copy.close();
    copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    if (QFileInfo(program).size() == 0)
        return Failure::raised(Failure::Kind::SevenZip, texts::SevenZipMissing);
    return QDir::toNativeSeparators(program);
}

QStringList ArchiveExtraction::arguments(const QString &archivePath, const QString &installFolder)
{
    return {QStringLiteral("x"), archivePath, QStringLiteral("-o") + installFolder, QStringLiteral("-y"),
            QStringLiteral("-bsp1"), QStringLiteral("-sccUTF-8")};
}

QStringList ArchiveExtraction::listingArguments(const QString &archivePath)
{
    // An empty password: an archive whose names are encrypted fails at once instead of asking.
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p"), QStringLiteral("-sccUTF-8"), archivePath};
}

ArchiveExtraction::Listing ArchiveExtraction::readListing(const QString &listing)
{
    Listing out;
    // Entries follow the line of dashes; the archive's own properties come before it.
    const qsizetype entries = listing.indexOf(QStringLiteral("\n----------"));
    if (entries < 0)
        return out;
    static const QRegularExpression field(QStringLiteral("^(Size|Encrypted) = (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = field.globalMatch(listing, entries); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(1) == QLatin1String("Size")) {
            // A size is digits; anything else (a sign, a number past 64 bits) counts as none, and
            // the total stops at the largest number rather than wrap round to below zero.
            const QString digits = match.captured(2).trimmed();
            bool ok = false;
            const qint64 size = digits.toLongLong(&ok);
            if (!ok || !digits.front().isDigit())
                continue;
            out.unpackedBytes = size > std::numeric_limits<qint64>::max() - out.unpackedBytes
                                    ? std::numeric_limits<qint64>::max()
                                    : out.unpackedBytes + size;
            out.largestFile = std::max(out.largestFile, size);
        }
        else if (match.captured(2).trimmed() == QLatin1String("+"))
            out.encrypted = true;
    }
    return out;
}

void ArchiveExtraction::start(const QString &archivePath, const QString &installFolder)
{
    m_archivePath = archivePath;
    m_installFolder = installFolder;
    const auto program = getExecutable(m_settings.programSource, m_settings.tempRoot);
    if (const auto *failure = std::get_if<Failure>(&program))
        return finishLater(*failure);
    m_program = std::get<QString>(program);
    if (auto failure = destination::prepareFolder(installFolder))
        return finishLater(*failure);
    m_stage = Stage::Listing;
    run(listingArguments(archivePath));
}

void ArchiveExtraction::run(const QStringList &arguments)
{
    m_outBytes.clear();
    m_errors.clear();
    qCInfo(lcExtract).noquote() << "7-Zip:" << QDir::toNativeSeparators(m_program) << arguments.join(QLatin1Char(' '));
    m_process = new QProcess(this);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ArchiveExtraction::onStandardOutput);
    // Drained alongside the output so a 7-Zip with much to say on stderr is never held up.
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_silence.start(m_settings.silenceLimitMs);
        m_errors.add(m_process->readAllStandardError());
    });
    connect(m_process, &QProcess::finished, this, &ArchiveExtraction::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(Failure::plain(Failure::Kind::SevenZip, m_process->errorString()));
    });
    m_process->setProgram(m_program);
    m_process->setArguments(arguments);
    // No working directory of its own: 7-Zip inherits the installer's, which may be unusable
    // (gone, read-only) without harm, as every path it gets is absolute.
    // Its silence counts from its start: a program that the system takes long to start (an
    // antivirus looking at it first) has said nothing yet.
    connect(m_process, &QProcess::started, this, [this] { m_silence.start(m_settings.silenceLimitMs); });
    m_process->start(QIODevice::ReadWrite);
    // Nothing is ever typed into 7-Zip: a closed input ends any question it might ask.
    m_process->closeWriteChannel();
}

qint64 ArchiveExtraction::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

void ArchiveExtraction::cancel()
{
    m_stage = Stage::Ended;
    stopProcess();
}

void ArchiveExtraction::stopProcess()
{
    m_silence.stop();
    m_recheck.stop();
    if (!m_process)
        return;
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Killed, not waited for: the process object goes once the system reports the end, or with
    // the application, whichever comes first (its destructor then waits the moment a killed
    // process takes).
    process->setParent(QCoreApplication::instance());
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void ArchiveExtraction::onStandardOutput()
{
    m_silence.start(m_settings.silenceLimitMs);
    if (m_stage == Stage::Listing) {
        // A listing is some 300 bytes a file: the cap is far beyond any archive's, and keeps a
        // 7-Zip that never stops talking from filling the memory.
        const QByteArray chunk = m_process->readAllStandardOutput();
        if (m_outBytes.size() + chunk.size() > ListingCap) {
            stopProcess();
            m_stage = Stage::Ended;
            return finishLater(Failure::raised(Failure::Kind::SevenZip,
                                               texts::SevenZipFailed + texts::listingTooLong(formatSize(ListingCap))));
        }
        m_outBytes += chunk;
        return;
    }
    if (m_stage != Stage::Extracting)
        return;
    // Each read of the pipe is one chunk. Names are for display only, so bad bytes become
    // U+FFFD instead of failing an extraction that 7-Zip completes.
    const QString chunk = m_outDecoder.decode(m_process->readAllStandardOutput());
    if (chunk.isEmpty())
        return;
    if (auto report = m_reader.handleChunk(chunk))
        emit progress(*report);
}

void ArchiveExtraction::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    onStandardOutput();
    m_silence.stop();
    m_errors.add(m_process->readAllStandardError());
    m_process->deleteLater();
    m_process = nullptr;
    const bool ok = exitStatus == QProcess::NormalExit && exitCode == 0;
    const QStringList errorLines = QString::fromUtf8(m_errors.bytes()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qCInfo(lcExtract).noquote() << "7-Zip ended:" << (exitStatus == QProcess::NormalExit ? "exit code" : "crashed") << exitCode
                                << "; its last error lines:" << outside::shown(errorLines.mid(std::max<qsizetype>(0, errorLines.size() - 10)).join(QStringLiteral(" | ")), 1500);
    if (m_stage == Stage::Listing)
        return onListed(ok);
    if (ok)
        return checkFiles();
    const QString errors = QString::fromUtf8(m_errors.bytes());
    finish(Failure::raised(saysArchiveIsBroken(errors) ? Failure::Kind::ArchiveBroken : Failure::Kind::SevenZip,
                           texts::SevenZipFailed + errors));
}

void ArchiveExtraction::onListed(bool ok)
{
    const QString errors = QString::fromUtf8(m_errors.bytes());
    const Listing listing = readListing(QString::fromUtf8(m_outBytes));
    if (listing.encrypted || (!ok && errors.contains(QStringLiteral("Wrong password"))))
        return finish(Failure::raised(Failure::Kind::PasswordProtected, texts::PasswordProtected));
    if (!ok) {
        return finish(Failure::raised(saysArchiveIsBroken(errors) ? Failure::Kind::ArchiveBroken : Failure::Kind::SevenZip,
                                      texts::SevenZipFailed + errors));
    }
    if (auto failure = destination::checkFreeSpace(m_installFolder, listing.unpackedBytes, m_settings.freeSpace))
        return finish(*failure);
    if (listing.largestFile > volume::FatLargestFile && m_settings.fileSystem)
        if (auto failure = volume::checkFileFits(m_installFolder, m_settings.fileSystem(m_installFolder),
                                                 listing.largestFile, texts::AFileInTheArchive))
            return finish(*failure);
    m_files = extracted_files::read(QString::fromUtf8(m_outBytes));
    // A name the system cannot hold fails here, named, before anything is written.
    if (const auto name = extracted_files::nameTooLong(m_files))
        return finish(Failure::raised(Failure::Kind::SevenZip, texts::SevenZipFailed + texts::nameTooLong(outside::shown(*name, 300))));
    m_stage = Stage::Extracting;
    run(arguments(m_archivePath, m_installFolder));
}

void ArchiveExtraction::checkFiles()
{
    m_stage = Stage::Checking;
    QElapsedTimer timer;
    timer.start();
    m_missing = extracted_files::notOnDisk(m_installFolder, m_files);
    qCInfo(lcExtract).noquote() << m_files.size() << "listed files checked in" << timer.elapsed() << "ms:" << m_missing.size()
                                << "missing or short";
    if (!m_settings.recheckWhen)
        return m_recheck.start(std::max(0, m_settings.recheckAfterMs));
    m_settings.recheckWhen([step = QPointer<ArchiveExtraction>(this)] {
        if (step && step->m_stage == Stage::Checking)
            step->m_recheck.start(0);
    });
}

void ArchiveExtraction::finishLater(const Failure &failure)
{
    QMetaObject::invokeMethod(this, [this, failure] { finish(failure); }, Qt::QueuedConnection);
}

void ArchiveExtraction::finish(std::optional<Failure> failure)
{
    if (m_stage == Stage::Ended)
        return;
    m_stage = Stage::Ended;
    if (failure)
        failure->step = Failure::Step::Extraction;
    emit finished(failure);
}
