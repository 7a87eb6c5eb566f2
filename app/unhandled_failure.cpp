#include "app/unhandled_failure.h"

#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QString>

#include <cstdio>
#include <exception>
#include <typeinfo>

namespace {

void onTerminate()
{
    // Said once: a failure inside this handler must not bring it back.
    static bool once = false;
    if (!once) {
        once = true;
        QString what = QStringLiteral("no exception");
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception &error) {
                what = QString::fromLatin1(typeid(error).name()) + QStringLiteral(": ") + QString::fromLocal8Bit(error.what());
            } catch (...) {
                what = QStringLiteral("an exception of an unknown type");
            }
        }
        std::fprintf(stderr, "%s\n", (texts::UnhandledFailure + what).toLocal8Bit().constData());
        std::fflush(stderr);
        qCCritical(lcRun).noquote() << "unhandled failure:" << what;
    }
    endAsCrash();
}

} // namespace

void reportUnhandledFailuresToTheSystem() { std::set_terminate(onTerminate); }
