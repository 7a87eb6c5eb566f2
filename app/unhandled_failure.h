#pragma once
// A failure nothing caught (an exception out of an event handler) ends the program the way the
// system reports crashes: on Windows its error reporting sees it; elsewhere the abort signal. Its
// words go to standard error and the run's details first. No dump file of our own is written.
#include <QEvent>
#include <QObject>

#include <exception>

void reportUnhandledFailuresToTheSystem();

// Ends the process as a crash the system records; never returns.
[[noreturn]] void endAsCrash();

// The application, catching what an event handler let out where the event is delivered, before
// it unwinds into the system's frames of the event loop: on 64-bit Windows an exception that
// reaches a window procedure called back from the system (a resize, a paint) may be dropped there
// and the program would go on as if nothing had happened. Caught here, it ends as a crash.
template <typename Application>
class EndsOnUnhandledFailure : public Application
{
public:
    using Application::Application;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return Application::notify(receiver, event);
        } catch (...) {
            std::terminate(); // the handler set above names the exception being handled
        }
    }
};
