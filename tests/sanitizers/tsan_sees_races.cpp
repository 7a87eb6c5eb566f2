// Shows that ThreadSanitizer still sees a data race after a process was started the way the
// installer starts 7-Zip: the ThreadSanitizer tests expect its report on this planted race.
#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <thread>

namespace {
int shared = 0; // written by two threads without a lock: the planted race
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        std::fprintf(stderr, "the process did not run\n");
        return 2;
    }
    std::thread one([] { shared = 1; });
    std::thread two([] { shared = 2; });
    one.join();
    two.join();
    std::printf("planted race done: %d\n", shared);
    return 0;
}
