// Runs one pipeline step the way the installer runs it, with the installer state live
// (one mutation per published chunk or percentage, coalesced redraws), and prints its figures
// as JSON.
//   bench_pipeline download <url> <file> [ca.pem]
//   bench_pipeline screen <url> <file> [ca.pem]   the download under the real screen: frame gaps
//   bench_pipeline extract <archive> <base folder>
#include "app/screen_loader.h"
#include "installer/downloader_widget_state.h"
#include "pipeline/download/archive_download.h"
#include "pipeline/extraction/archive_extraction.h"
#include "pipeline/disk/host_paths.h"
#include "pipeline/disk/file_names.h"
#include "pipeline/common/texts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Drives a download or an extraction through the pipeline classes and measures it. The pipeline
// object's progress signal marks a chunk and changes the widget state, whose coalesced redrawn
// signal then runs the text formatting a screen would ask for, so that work falls inside the
// timing. The finished signal notes a failure and quits the event loop main waits in; after that
// the figures go out on one line of standard output and the exit code is chosen. The import below
// brings the statically linked QML module into the program.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {

// Takes the number after a field of /proc/self/status: for "VmRSS:" the line "VmRSS:   51200 kB"
// gives 51200. The colon belongs to the field, since mid() cuts exactly its length. Gives -1 where
// the file cannot be opened, as on a system without /proc, or where no line starts with the field.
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

// Gaps between consecutive events, the longest kept.
struct Gaps {
    long count = 0;
    qint64 last = -1, longest = 0, at = 0, first = -1;
    // Times are nanoseconds of one running timer. Marks at 5, 9, 20 and 22 leave first 5, longest
    // 11 and at 20, the end of that gap. The first mark closes no gap; the wait before it is what
    // `first` tells.
    void mark(qint64 now)
    {
        ++count;
        if (last >= 0 && now - last > longest) {
            longest = now - last;
            at = now;
        }
        if (first < 0)
            first = now;
        last = now;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args[1];
    using Fields = DownloaderWidgetState::Fields;
    // The clock goes into the shared services before either kind of state is made, because a state
    // made without services of its own takes these.
    InstallerServices &services = InstallerServices::current();
    services.install.clock = systemClockMicros;

    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<DownloaderWidgetState> ownState;
    DownloaderWidgetState *state = nullptr;
    QQuickWindow *window = nullptr;
    if (mode == "screen") {
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadInstallerUi(*engine);
        if (!window)
            return 3;
        window->resize(600, 490);
        window->show();
        state = window->findChild<DownloaderWidgetState *>(QStringLiteral("installerState"));
    } else {
        ownState = std::make_unique<DownloaderWidgetState>(services);
        state = ownState.get();
    }
    int redraws = 0;
    // setState queues one redrawn for several changes made before the event loop turns, so this
    // count can stay below the chunk count.
    QObject::connect(state, &DownloaderWidgetState::redrawn, [&] {
        // What the screen reads on a redraw.
        (void)state->percentText();
        (void)state->_formatDownloadInfo();
        (void)state->_formatSpeed();
        (void)state->_formatTimeRemaining();
        ++redraws;
    });

    // Read once the window or the state exists, so the idle figure includes them. VmHWM, read at
    // the end, is the highest resident size since the process started, startup included.
    const long idleKiB = statusKiB("VmRSS:");
    Gaps chunks, frames;
    QElapsedTimer timer;
    QString failure;
    double checkSeconds = 0;
    long long checkedFiles = 0;
    timer.start();
    if (window)
        QObject::connect(window, &QQuickWindow::frameSwapped, [&] { frames.mark(timer.nsecsElapsed()); });
    if (mode == "download" || mode == "screen") {
        state->setState([](Fields &f) {
            f.isDownloading = true;
            f.runUnderway = true;
            f.status = texts::StartingDownload;
        });
        ArchiveDownload::Settings settings;
        settings.archivePath = args[3];
        settings.caFile = args.value(4);
        settings.retry = RetryPolicy(QList<int>{}); // a benchmark measures one transfer, never a retry
        settings.clock = services.install.clock;
        ArchiveDownload download(settings);
        QObject::connect(&download, &ArchiveDownload::progress, [&](const DownloadProgress &p) {
            chunks.mark(timer.nsecsElapsed());
            state->setState([&](Fields &f) {
                f.progress = p.progress;
                f.status = p.status;
            });
        });
        QObject::connect(&download, &ArchiveDownload::finished, [&](std::optional<Failure> f) {
            if (f)
                failure = f->text();
            app.quit();
        });
        // Started anew, so making the settings and the download object is not counted.
        timer.restart();
        download.start(args[2]);
        app.exec();
    } else {
        // The files' check after 7-Zip is timed on its own: the wait for a second look is left out.
        ExtractionSettings settings;
        settings.recheckAfterMs = 0;
        ArchiveExtraction extraction(settings);
        QObject::connect(&extraction, &ArchiveExtraction::progress, [&](const ExtractionReport &r) {
            chunks.mark(timer.nsecsElapsed());
            state->setState([&](Fields &f) {
                f.progress = r.fraction;
                f.status = r.status;
            });
        });
        QObject::connect(&extraction, &ArchiveExtraction::finished, [&](std::optional<Failure> f) {
            if (f)
                failure = f->text();
            app.quit();
        });
        extraction.start(args[2], paths::hostJoin(args[3], file_names::InstallFolder));
        app.exec();
        QElapsedTimer check;
        check.start();
        // Must be the same folder the extraction was given, or the listed files would be looked
        // for in the wrong place.
        const auto missing = extracted_files::notOnDisk(paths::hostJoin(args[3], file_names::InstallFolder),
                                                        extraction.listedFiles());
        checkSeconds = check.nsecsElapsed() / 1e9;
        checkedFiles = extraction.listedFiles().size();
        // A failure of the extraction itself keeps its place; missing files are named when there
        // was none.
        if (!missing.isEmpty() && failure.isEmpty())
            failure = QStringLiteral("%1 files missing after the extraction").arg(missing.size());
    }
    // The timer ran on through the check, so that time comes off: 12.5 s in all with a check of
    // 0.5 s gives 12.0. A download has no check and subtracts 0.
    const double seconds = timer.nsecsElapsed() / 1e9 - checkSeconds;
    // Nanoseconds are divided by 1e9 for the seconds. With no chunk, `first` is still -1 and
    // prints as -0.0000, so read it together with the chunk count.
    std::printf("{\"seconds\": %.4f, \"idle_kib\": %ld, \"peak_kib\": %ld, \"chunks\": %ld, \"redraws\": %d, "
                "\"first_chunk_s\": %.4f, \"longest_gap_s\": %.4f, \"gap_at_s\": %.4f, \"frames\": %ld, "
                "\"longest_frame_gap_s\": %.4f, \"check_s\": %.4f, \"checked_files\": %lld, \"failure\": \"%s\"}\n",
                seconds, idleKiB, statusKiB("VmHWM:"), chunks.count, redraws, chunks.first / 1e9, chunks.longest / 1e9,
                chunks.at / 1e9, frames.count, frames.longest / 1e9, checkSeconds, checkedFiles, qPrintable(failure));
    return failure.isEmpty() ? 0 : 1;
}
