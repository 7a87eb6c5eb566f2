#pragma once
// Extracts the archive with the shipped 7-Zip console program, reporting its percentages.
#include "pipeline/failure.h"
#include "pipeline/sevenzip_output.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringDecoder>

#include <functional>
#include <optional>

class ArchiveExtraction : public QObject {
    Q_OBJECT
public:
    using OnReport = std::function<void(const ExtractionReport &)>;
    using Done = std::function<void(std::optional<Failure>)>;

    explicit ArchiveExtraction(QObject *parent = nullptr);
    ~ArchiveExtraction() override;

    // Runs: 7za x <archive> -o<installFolder> -y -bsp1
    void start(const QString &archivePath, const QString &installFolder, OnReport onReport, Done done);

    // Copies "assets/7za.exe" into a new folder under the system's temporary folder.
    // The copy stays there after the extraction.
    static std::optional<QString> getExecutable(Failure &failure,
                                                const QString &source = QStringLiteral(":/assets/7za.exe"));
    // Where the program is copied from; the shipped asset unless a test says otherwise.
    void setProgramSource(const QString &source) { m_programSource = source; }
    static QStringList arguments(const QString &archivePath, const QString &installFolder);

private:
    void onStandardOutput();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void finish(std::optional<Failure> failure);

    QProcess m_process;
    QStringDecoder m_outDecoder{QStringDecoder::Utf8};
    QByteArray m_errorBytes;
    SevenZipProgressReader m_reader;
    OnReport m_onReport;
    Done m_done;
    bool m_ended = false;
    QString m_programSource = QStringLiteral(":/assets/7za.exe");
};
