// Runs one pipeline step the way the installer runs it, with the installer state live
// (one mutation per chunk or percentage, coalesced redraws), and prints its figures as JSON.
//   bench_pipeline download <url> <file> [ca.pem]
//   bench_pipeline extract <archive> <base folder>
#include "installer/downloader_widget_state.h"
#include "pipeline/archive_download.h"
#include "pipeline/archive_extraction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <cstdio>

namespace {

long statusKiB(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    InstallerServices services;
    services.wallClockMicros = [] {
        using namespace std::chrono;
        return std::int64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
    DownloaderWidgetState state(services);
    int redraws = 0;
    QObject::connect(&state, &DownloaderWidgetState::redrawn, [&] {
        // What the screen reads on a redraw.
        (void)state.percentText();
        (void)state._formatDownloadInfo();
        (void)state._formatSpeed();
        (void)state._formatTimeRemaining();
        ++redraws;
    });
    using Fields = DownloaderWidgetState::Fields;

    const long idleKiB = statusKiB("VmRSS:");
    long chunks = 0;
    qint64 lastChunkNs = 0, longestGapNs = 0, gapAtNs = 0, firstChunkNs = -1;
    QElapsedTimer timer;
    QString failure;
    timer.start();
    if (args[1] == "download") {
        if (args.size() > 4) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(QSslCertificate::fromPath(args[4]));
            QSslConfiguration::setDefaultConfiguration(config);
        }
        ArchiveDownload download(services.wallClockMicros);
        download.start(args[2], args[3],
                       [&](const DownloadProgress &p) {
                           ++chunks;
                           const qint64 now = timer.nsecsElapsed();
                           if (firstChunkNs < 0)
                               firstChunkNs = now;
                           else if (now - lastChunkNs > longestGapNs) {
                               longestGapNs = now - lastChunkNs;
                               gapAtNs = now;
                           }
                           lastChunkNs = now;
                           state.setState([&](Fields &f) {
                               f.progress = p.progress;
                               f.status = p.status;
                           });
                       },
                       [&](std::optional<Failure> f) {
                           if (f)
                               failure = f->text;
                           app.quit();
                       });
        app.exec();
    } else {
        state.setState([&](Fields &f) { f.selectedDirectory = args[3]; });
        state._extractRarFile(args[2], [&](std::optional<Failure> f) {
            if (f)
                failure = f->text;
            app.quit();
        });
        QObject::connect(&state, &DownloaderWidgetState::redrawn, [&] { ++chunks; });
        app.exec();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("{\"seconds\": %.4f, \"idle_kib\": %ld, \"peak_kib\": %ld, \"chunks\": %ld, \"redraws\": %d, "
                "\"first_chunk_s\": %.4f, \"longest_gap_s\": %.4f, \"gap_at_s\": %.4f, \"failure\": \"%s\"}\n",
                seconds, idleKiB, statusKiB("VmHWM:"), chunks, redraws, firstChunkNs / 1e9, longestGapNs / 1e9,
                gapAtNs / 1e9, qPrintable(failure));
    return failure.isEmpty() ? 0 : 1;
}
