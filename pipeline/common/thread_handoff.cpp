#include "pipeline/common/thread_handoff.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#define ZELVAR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVAR_TSAN 1
#endif
#endif

#if defined(ZELVAR_TSAN)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace {

const QEvent::Type CallType = QEvent::Type(QEvent::registerEventType());

// What the posting thread wrote is seen by the thread that runs or drops the call.
void handedOver([[maybe_unused]] void *call)
{
#if defined(ZELVAR_TSAN)
    __tsan_release(call);
#endif
}
void takenOver([[maybe_unused]] void *call)
{
#if defined(ZELVAR_TSAN)
    __tsan_acquire(call);
#endif
}

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> call) : QEvent(CallType), m_call(std::move(call)) {}
    ~CallEvent() override { takenOver(this); } // run or dropped: the owner's thread ends it

    void run()
    {
        takenOver(this);
        if (auto call = std::move(m_call))
            call();
    }

private:
    std::function<void()> m_call;
};

} // namespace

ThreadHandoff::ThreadHandoff(QObject *owner) : QObject(owner) {}

void ThreadHandoff::post(std::function<void()> call)
{
    auto *event = new CallEvent(std::move(call));
    handedOver(event);
    QCoreApplication::postEvent(this, event);
}

bool ThreadHandoff::event(QEvent *event)
{
    takenOver(event); // before anything of it is read: it was written on the posting thread
    if (event->type() != CallType)
        return QObject::event(event);
    static_cast<CallEvent *>(event)->run();
    return true;
}
