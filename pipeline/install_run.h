#pragma once
// One press of the download button: link lookup, download, extraction, registry entry,
// deletion of the archive and the success card, or one failure path.
#include "pipeline/failure.h"

#include <QObject>
#include <QString>

class DownloaderWidgetState;
class ArchiveDownload;

class InstallRun : public QObject {
    Q_OBJECT
public:
    InstallRun(DownloaderWidgetState &state, QObject *parent = nullptr);
    void start();

signals:
    void ended();

private:
    void onLink(const QString &link);
    void onDownloaded();
    void onExtracted();
    void fail(const Failure &failure);
    QString installFolder() const;

    DownloaderWidgetState &m_state;
    QString m_archivePath;
    ArchiveDownload *m_download = nullptr;
};
