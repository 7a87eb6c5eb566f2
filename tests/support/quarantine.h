#pragma once
// Plays an antivirus that takes files away as they are written: a thread watches one folder
// (inotify) and, as soon as 7-Zip is done with a named file in it, removes it or cuts it short.
// 7-Zip closes a file, then sets its time and mode by its name, then goes on to the next: a named
// file is taken when the next file in the folder has been written (the archive must hold one after
// it). Linux only; the folder must exist before the watch starts.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

class Quarantine {
public:
    enum class Action { Remove, CutToHalf };

    Quarantine(const QString &folder, QMap<QString, Action> names) : m_folder(folder), m_names(std::move(names))
    {
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_watching = m_inotify >= 0 && m_stop >= 0
                     && inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE) >= 0;
        if (m_watching)
            m_thread = std::thread([this] { watch(); });
    }
    ~Quarantine()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_inotify >= 0)
            ::close(m_inotify);
        if (m_stop >= 0)
            ::close(m_stop);
    }
    bool watching() const { return m_watching; }
    QStringList taken() const
    {
        QMutexLocker lock(&m_mutex);
        return m_taken;
    }
    // For the extraction's second look (ExtractionSettings::recheckWhen): once `count` files are
    // taken (looked at every 10 ms on the calling thread, at most a minute), not after a guessed time.
    std::function<void(std::function<void()>)> recheckOnceTaken(int count) const
    {
        return [this, count](std::function<void()> lookAgain) {
            auto *poll = new QTimer;
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            QObject::connect(poll, &QTimer::timeout, poll, [this, count, poll, clock, lookAgain] {
                if (taken().size() < count && clock->elapsed() < 60000)
                    return;
                poll->deleteLater();
                lookAgain();
            });
            poll->start(10);
        };
    }

private:
    void watch()
    {
        // Bounded: a test that never gets its files still ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        alignas(inotify_event) char buffer[16 * 1024];
        while (std::chrono::steady_clock::now() < until) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, 500) < 0 || (fds[1].revents & POLLIN))
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                for (const QString &done : std::exchange(m_written, {}))
                    take(done);
                if (m_names.contains(name))
                    m_written << name;
            }
        }
    }

    void take(const QString &name)
    {
        const QString path = m_folder + '/' + name;
        if (m_names.value(name) == Action::Remove)
            QFile::remove(path);
        else
            QFile(path).resize(QFile(path).size() / 2);
        QMutexLocker lock(&m_mutex);
        m_taken << name;
    }

    QString m_folder;
    QMap<QString, Action> m_names;
    QStringList m_written; // named files closed, to be taken once the next one is
    int m_inotify = -1;
    int m_stop = -1;
    bool m_watching = false;
    std::thread m_thread;
    mutable QMutex m_mutex;
    QStringList m_taken;
};
