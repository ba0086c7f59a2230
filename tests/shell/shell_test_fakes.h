#pragma once

// Stand-ins for what a test machine cannot have: a clipboard the test fills, a
// desktop opener and a folder picker nobody clicks, message boxes nobody
// closes. Everything else in the shell's tests is real.

#include "platform/clipboard_source.h"
#include "platform/folder_picker.h"
#include "platform/message_sink.h"
#include "platform/shell_opener.h"

#include <QStringList>
#include <optional>

namespace chtest {

class FixedClipboard final : public platform::ClipboardSource {
public:
    QString text() override { return contents; }
    QString contents;
};

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened.append(address); }
    QStringList opened;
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
    void showMessage(const QString& text) override { messages.append(text); }
    QStringList errors;
    QStringList messages;
};

} // namespace chtest
