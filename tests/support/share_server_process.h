/*
 * Starts the Python share server as a child process, learns its page address from the first line
 * it prints, and ends it on destruction at the latest.
 */
#pragma once
// The share-site stand-in (scripts/share_server.py) as a real server process on 127.0.0.1.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

class ShareServerProcess {
public:
    ~ShareServerProcess() { stop(); }

    bool start(const QString &script, const QString &archives, const QString &cert, const QString &key,
               const QStringList &options = {})
    {
        process.start("python3", QStringList{script, "--archives", archives, "--cert", cert, "--key", key} + options);
        if (!process.waitForStarted(10000))
            return false;
        // Waits for a whole line, at most 100 rounds of 100 ms, as output can arrive in pieces.
        for (int i = 0; i < 100 && !process.canReadLine(); ++i)
            process.waitForReadyRead(100);
        const QJsonObject info = QJsonDocument::fromJson(process.readLine()).object();
        pages = info.value("pages").toString();
        return !pages.isEmpty();
    }

    // Adds no slash before the id, so pages must already end in one.
    QString sharePage(const QString &id) const { return pages + id + "/modpack_Zelvar.7z/file"; }

    void stop()
    {
        // Lets the destructor follow an explicit stop().
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel(); // the server ends when its input closes
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    QString pages;
};
