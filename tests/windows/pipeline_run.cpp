// One whole install without the screen: the install pipeline on its own, its events printed one
// a line. Built for Windows and run under Wine by pipeline_under_wine.py.
//   zelvar-pipeline-run <share page> <trusted CA file or ""> <base folder>
//   zelvar-pipeline-run --throw-in-the-event-loop   (an exception out of an event handler)
//   zelvar-pipeline-run --record-held <folder>      (the download's record held by another program)
//   zelvar-pipeline-run --hold <file> <ms>          (holds a file open as an antivirus does)
#include "app/unhandled_failure.h"
#include "pipeline/download/download_status.h"
#include "pipeline/install_run.h"
#include "pipeline/system/registry_api.h"
#include "pipeline/common/run_details.h"
#include "pipeline/download/resume_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace {
void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
// Opens `path` as a scanner does (others may read and write it, not delete or replace it), says
// "held", and lets go after `ms`.
int hold(const QString &path, int ms)
{
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    say(QStringLiteral("held"));
    Sleep(DWORD(ms));
    CloseHandle(file);
    return 0;
}

// The record rewritten while another program holds it: a short hold is waited out; a long one
// fails the rewrite in bounded time, and the next rewrite after it is let go succeeds.
int recordHeld(const QString &folder)
{
    const QString archive = QDir(folder).filePath(QStringLiteral("modpack Zelvar.7z"));
    if (auto why = ResumeRecord{"\"v1\"", 100, {}, std::nullopt}.write(archive, false)) {
        say("first write failed: " + *why);
        return 1;
    }
    auto holder = [&](int ms) {
        auto process = std::make_unique<QProcess>();
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--hold"), ResumeRecord::pathFor(archive), QString::number(ms)});
        process->waitForReadyRead(10000);
        say("holder: " + QString::fromUtf8(process->readLine()).trimmed());
        return process;
    };
    auto rewrite = [&](const QByteArray &validator) {
        QElapsedTimer took;
        took.start();
        const auto why = ResumeRecord{validator, 100, {}, std::nullopt}.write(archive, false);
        const auto read = ResumeRecord::read(archive);
        say(QStringLiteral("%1 after %2 ms%3; reads %4")
                .arg(why ? QStringLiteral("refused") : QStringLiteral("written"))
                .arg(took.elapsed())
                .arg(why ? ": " + *why : QString())
                .arg(read ? QString::fromLatin1(read->validator) : QStringLiteral("nothing")));
    };
    auto shortHold = holder(400);
    rewrite("\"v2\"");
    shortHold->waitForFinished(10000);
    auto longHold = holder(4000);
    rewrite("\"v3\"");
    longHold->waitForFinished(10000);
    rewrite("\"v4\"");
    return 0;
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
    if (args.size() == 4 && args[1] == QLatin1String("--hold"))
        return hold(args[2], args[3].toInt());
    if (args.size() == 3 && args[1] == QLatin1String("--record-held"))
        return recordHeld(args[2]);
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
