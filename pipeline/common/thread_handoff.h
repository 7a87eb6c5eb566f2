#pragma once
// Calls made from a worker thread to run on an object's own thread, as queued calls are, but
// carried by an event of the installer's own instead of one of Qt's slot objects. Qt counts the
// references of a slot object in its library, where ThreadSanitizer cannot see them, and the
// sanitizer then reports the object's last release on the worker as a race. Here the worker lets
// go of the call when it posts it, and the sanitizer is told of that hand-over; Qt only carries
// the event and deletes it.
#include <QObject>

#include <functional>

class ThreadHandoff : public QObject {
public:
    // Lives on (and is a child of) `owner`: calls posted after the owner is gone are dropped.
    explicit ThreadHandoff(QObject *owner);

    // From any thread: `call` runs once on the owner's thread, unless the owner is gone first.
    void post(std::function<void()> call);

protected:
    bool event(QEvent *event) override;
};
