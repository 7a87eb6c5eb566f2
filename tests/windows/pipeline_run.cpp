// One whole install without the screen: the install pipeline on its own, its events printed one
// a line. Built for Windows and run under Wine by pipeline_under_wine.py.
//   zelvar-pipeline-run <share page> <trusted CA file or ""> <base folder>
//   zelvar-pipeline-run --throw-in-the-event-loop   (an exception out of an event handler)
#include "app/unhandled_failure.h"
#include "pipeline/download/download_status.h"
#include "pipeline/install_run.h"
#include "pipeline/system/registry_api.h"
#include "pipeline/common/run_details.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {
void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    reportUnhandledFailuresToTheSystem();
    run_details::install();
    EndsOnUnhandledFailure<QCoreApplication> app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == QLatin1String("--throw-in-the-event-loop")) {
        QTimer::singleShot(0, [] { throw std::runtime_error("the disk went away"); });
        return app.exec(); // not reached
    }
    if (args.size() < 4)
        return 2;
    InstallSettings settings;
    settings.sharePageUrl = args[1];
    settings.caFile = args[2];
    settings.baseFolder = QDir::toNativeSeparators(args[3]);
    settings.registry = &hostRegistry();
    settings.clock = systemClockMicros;
    InstallRun run(settings);
    QObject::connect(&run, &InstallRun::linkFound, [] { say("link found"); });
    QObject::connect(&run, &InstallRun::reconnecting, [](const QString &notice) { say(notice); });
    QObject::connect(&run, &InstallRun::downloaded, [] { say("downloaded"); });
    QObject::connect(&run, &InstallRun::extractionProgress, [](const ExtractionReport &r) { say(r.status); });
    QObject::connect(&run, &InstallRun::warning, [](const QString &w) { say("warning: " + w); });
    QObject::connect(&run, &InstallRun::ended, [&](InstallRun::End end, std::optional<Failure> failure) {
        // The details a player would copy, before the last line.
        for (const QString &line : run_details::text().split(QLatin1Char('\n')))
            say("details: " + line);
        say(end == InstallRun::End::Success ? QStringLiteral("installed") : "failed: " + (failure ? failure->banner() : QString()));
        app.exit(end == InstallRun::End::Success ? 0 : 1);
    });
    if (auto refusal = run.lock()) {
        say("failed: " + refusal->banner());
        return 1;
    }
    run.start();
    return app.exec();
}
