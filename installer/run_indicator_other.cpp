// Desktops other than Windows' have no common taskbar progress: the stand-in shows nothing.
#include "installer/run_indicator.h"

namespace {
class NoIndicator : public RunIndicator {
public:
    void showProgress(Progress, double) override {}
    void keepAwake(bool) override {}
    void askForAttention() override {}
};
} // namespace

std::unique_ptr<RunIndicator> makeDesktopRunIndicator(QWindow *) { return std::make_unique<NoIndicator>(); }
