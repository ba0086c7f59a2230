#pragma once

// Stand-ins for what a test machine cannot have: a clipboard the test fills, a
// desktop opener and a folder picker nobody clicks, message boxes nobody
// closes. Everything else in the shell's tests is real.

#include "platform/application_help.h"
#include "platform/clipboard_source.h"
#include "platform/folder_picker.h"
#include "platform/message_sink.h"
#include "platform/shell_opener.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace chtest {

class FixedClipboard final : public platform::ClipboardSource {
public:
    QString text() override { return contents; }
    void setChangeHandler(std::function<void()> changed) override { onChange = std::move(changed); }
    // A copy made elsewhere: the contents change and the handler hears of it.
    void copy(const QString& text) {
        contents = text;
        if (onChange) {
            onChange();
        }
    }
    QString contents;
    std::function<void()> onChange;
};

// Where several stand-ins record one sequence of events, in order.
inline void note(QStringList* journal, const QString& entry) {
    if (journal != nullptr) {
        journal->append(entry);
    }
}

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override {
        opened.append(address);
        note(journal, "open " + address);
    }
    QStringList opened;
    QStringList* journal = nullptr;
};

class RecordingHelp final : public platform::ApplicationHelp {
public:
    void showContents() override { note(&requests, "contents"); }
    void showTopic(int contextId) override {
        note(&requests, QStringLiteral("topic %1").arg(contextId));
        note(journal, QStringLiteral("topic %1").arg(contextId));
    }
    void closeWindows() override { note(&requests, "close"); }
    QStringList requests;
    QStringList* journal = nullptr;
};

class ScriptedPicker final : public platform::FolderPicker {
public:
    std::optional<QString> pickFolder(const QString& startFolder) override {
        startFolders.append(startFolder);
        return answer;
    }
    std::optional<QString> answer; // nothing: the user cancels
    QStringList startFolders;
};

class RecordingSink final : public platform::MessageSink {
public:
    void showError(const QString& text) override { errors.append(text); }
    void showMessage(const QString& text) override {
        messages.append(text);
        note(journal, "message " + text);
    }
    void showMessageWithDetail(const QString& text, const QString& detail) override {
        showMessage(text);
        details.append(detail);
    }
    QStringList errors;
    QStringList messages;
    QStringList details; // of the messages that came with one
    QStringList* journal = nullptr;
};

} // namespace chtest
