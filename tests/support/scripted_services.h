#pragma once
// Stand-ins the tests answer for the user and the system: the folder dialog, the registry and
// the desktop's run indicator.
#include "installer/run_indicator.h"
#include "installer/folder_picker.h"
#include "pipeline/system/registry_api.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScriptedFolderPicker : public FolderPicker {
public:
    struct Reply {
        std::optional<QString> folder;
        std::optional<Failure> failure;
    };
    std::deque<Reply> replies; // answered in order; an empty queue answers as a cancel
    std::vector<QString> titles;

    void pick(const QString &title, Answer answer) override
    {
        titles.push_back(title);
        Reply reply;
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        }
        answer(reply.folder, reply.failure);
    }
};

// A registry whose answers are set by the test, and which records every call.
class ScriptedRegistry : public RegistryApi {
public:
    long openResult = Success;
    long createResult = Success;
    long writeResult = Success;
    std::vector<std::string> calls;
    std::u16string writtenName, writtenData;
    unsigned long writtenSize = 0;
    int openHandles = 0;

    long openKey(const std::u16string &, Handle &handle) override
    {
        calls.push_back("open");
        if (openResult == Success) {
            handle = this;
            ++openHandles;
        }
        return openResult;
    }
    long createKey(const std::u16string &, Handle &handle) override
    {
        calls.push_back("create");
        if (createResult == Success) {
            handle = this;
            ++openHandles;
        }
        return createResult;
    }
    long setStringValue(Handle, const std::u16string &name, const std::u16string &data, unsigned long size) override
    {
        calls.push_back("set");
        writtenName = name;
        writtenData = data;
        writtenSize = size;
        return writeResult;
    }
    long closeKey(Handle) override
    {
        calls.push_back("close");
        --openHandles;
        return Success;
    }
};

// A run indicator that writes down every call: "progress normal 0.420", "awake on", "attention".
class RecordingIndicator : public RunIndicator {
public:
    explicit RecordingIndicator(std::shared_ptr<QStringList> calls) : calls(std::move(calls)) {}

    void showProgress(Progress state, double fraction) override
    {
        static const char *const names[] = {"none", "normal", "indeterminate", "error"};
        QString call = QStringLiteral("progress ") + QLatin1String(names[int(state)]);
        if (state == Progress::Normal)
            call += QLatin1Char(' ') + QString::number(fraction, 'f', 3);
        *calls << call;
    }
    void keepAwake(bool awake) override { *calls << (awake ? QStringLiteral("awake on") : QStringLiteral("awake off")); }
    void askForAttention() override { *calls << QStringLiteral("attention"); }

    std::shared_ptr<QStringList> calls;

    // For InstallerServices::makeRunIndicator.
    static auto maker(std::shared_ptr<QStringList> calls)
    {
        return [calls](QWindow *) { return std::unique_ptr<RunIndicator>(new RecordingIndicator(calls)); };
    }
};
