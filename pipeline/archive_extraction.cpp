/*
 * Runs a copied-out console program as a child process and turns its output into progress reports
 * and one final outcome. start copies the program to a temporary folder, creates the install
 * folder and launches the process; from then on QProcess signals drive the work. Standard output
 * goes through a decoder and m_reader to the report callback, while standard error is gathered for
 * the failure message. Every outcome goes through finish, which sets m_ended; start does not clear
 * it, so one object serves one extraction.
 */
#include "pipeline/archive_extraction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

ArchiveExtraction::ArchiveExtraction(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ArchiveExtraction::onStandardOutput);
    // Drained alongside the output so a 7-Zip with much to say on stderr is never held up.
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_errorBytes += m_process.readAllStandardError(); });
    connect(&m_process, &QProcess::finished, this, &ArchiveExtraction::onFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ArchiveExtraction::onProcessError);
}

ArchiveExtraction::~ArchiveExtraction()
{
    // The installer lets go of 7-Zip without waiting on it.
    m_process.disconnect(this);
    // The signals are cut off first, so the kill cannot call back into an object being destroyed.
    // The wait for the process to go is capped at one second.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

std::optional<QString> ArchiveExtraction::getExecutable(Failure &failure, const QString &source)
{
    QFile asset(source);
    if (!asset.open(QIODevice::ReadOnly)) {
        failure = Failure::platform(QStringLiteral("Cannot read assets/7za.exe: ") + asset.errorString());
        return std::nullopt;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/XXXXXX"));
    if (!folder.isValid()) {
        failure = Failure::platform(QStringLiteral("Cannot create a temporary folder: ") + folder.errorString());
        return std::nullopt;
    }
    // The QTemporaryDir is a local, so with auto-removal on it would delete the copy on return,
    // before the process could start.
    folder.setAutoRemove(false);
    const QString program = folder.filePath(QStringLiteral("7za.exe"));
    QFile copy(program);
    const QByteArray bytes = asset.readAll();
    // Closed before it is started: a file still open for writing cannot be run.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size() || !copy.flush()) {
        failure = Failure::platform(copy.errorString());
        return std::nullopt;
    }
    copy.close();
    copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return QDir::toNativeSeparators(program);
}

QStringList ArchiveExtraction::arguments(const QString &archivePath, const QString &installFolder)
{
    // Each entry reaches the program as one argument, so spaces need no quoting: "D:/My Games"
    // becomes "-oD:/My Games". The -o switch takes its folder with no space between, and -bsp1
    // sends progress to standard output, where onStandardOutput reads it.
    return {QStringLiteral("x"), archivePath, QStringLiteral("-o") + installFolder, QStringLiteral("-y"),
            QStringLiteral("-bsp1")};
}

void ArchiveExtraction::start(const QString &archivePath, const QString &installFolder, OnReport onReport, Done done)
{
    m_onReport = std::move(onReport);
    m_done = std::move(done);
    // Failures found before the launch are queued, so done runs from the event loop after start
    // has returned. With this as the context, the call is dropped if the object is destroyed
    // first.
    const auto failLater = [this](const Failure &failure) {
        QMetaObject::invokeMethod(this, [this, failure] { finish(failure); }, Qt::QueuedConnection);
    };
    Failure failure;
    const auto program = getExecutable(failure, m_programSource);
    if (!program)
        return failLater(failure);
    if (!QDir().mkpath(installFolder))
        return failLater(Failure::platform(QStringLiteral("Cannot create the folder ") + installFolder));
    if (!QFileInfo::exists(*program))
        return failLater(Failure::raised(QStringLiteral("7-Zip executable not found in assets folder")));

    m_process.setProgram(*program);
    m_process.setArguments(arguments(archivePath, installFolder));
    m_process.setWorkingDirectory(QDir::currentPath());
    m_process.start(QIODevice::ReadWrite);
    // Nothing is ever typed into 7-Zip: a closed input ends any question it might ask.
    m_process.closeWriteChannel();
}

void ArchiveExtraction::onStandardOutput()
{
    if (m_ended)
        return;
    // Each read of the pipe is one chunk. Names are for display only, so bad bytes become
    // U+FFFD instead of failing an extraction that 7-Zip completes.
    const QString chunk = m_outDecoder.decode(m_process.readAllStandardOutput());
    if (chunk.isEmpty())
        return;
    if (auto report = m_reader.handleChunk(chunk))
        m_onReport(*report);
}

void ArchiveExtraction::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Both pipes are emptied before finish, because afterwards m_ended makes onStandardOutput
    // return at once and late error text would miss the message.
    onStandardOutput();
    m_errorBytes += m_process.readAllStandardError();
    // A crash fails whatever its code, and so does any non-zero exit code, including 7-Zip's 1 for
    // warnings.
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        finish(std::nullopt);
        return;
    }
    const QString errorText = QString::fromUtf8(m_errorBytes);
    finish(Failure::raised(QStringLiteral("7-Zip extraction failed: ") + errorText));
}

void ArchiveExtraction::onProcessError(QProcess::ProcessError error)
{
    // QProcess does not emit finished when the program fails to start, so that case must end here.
    // A crash also emits finished, and onFinished reports it.
    if (error == QProcess::FailedToStart)
        finish(Failure::platform(m_process.errorString()));
}

void ArchiveExtraction::finish(std::optional<Failure> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    // Moving the callback to a local releases what it captured once finish returns.
    auto done = std::move(m_done);
    done(failure);
}
