#pragma once

// Stand-ins for what the converter's tests cannot click: the message boxes, the
// help viewer and the desktop's opener record what they were asked to show.

#include "platform/application_help.h"
#include "platform/message_sink.h"
#include "platform/shell_opener.h"

#include <QList>
#include <QStringList>

namespace chtest {

class RecordingMessages final : public platform::MessageSink {
public:
    void showError(const QString& text) override { errors.append(text); }
    void showMessage(const QString& text) override { showMessageWithDetail(text, {}); }
    void showMessageWithDetail(const QString& text, const QString& detail) override {
        messages.append(text);
        details.append(detail);
    }
    QStringList errors;
    QStringList messages;
    QStringList details;
};

class RecordingHelpTopics final : public platform::ApplicationHelp {
public:
    void showTopic(int contextId) override { topics.append(contextId); }
    QList<int> topics;
};

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened.append(address); }
    QStringList opened;
};

} // namespace chtest
