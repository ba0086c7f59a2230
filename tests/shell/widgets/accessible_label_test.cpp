/*
 * Checks that setAccessibleCaption makes a label's accessible name read as the caption, a colon
 * and the label's current plain text, and that each later setText keeps that form and raises one
 * NameChanged event.
 */
#include "shell/widgets/accessible_label.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads the name through Qt's accessibility interface, as assistive tools do; no interface gives
// an empty string.
QString nameOf(QLabel& label) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

// Records the objects whose name assistive tools were told changed.
std::vector<QObject*>* renamed = nullptr;
// Keeps only NameChanged events, and only while a test has pointed renamed at a vector.
void recordNameChanges(QAccessibleEvent* event) {
    if (renamed != nullptr && event->type() == QAccessible::NameChanged) {
        renamed->push_back(event->object());
    }
}

TEST(AccessibleLabel, NameCarriesCaptionAndEveryNewText) {
    QWidget window;
    QLabel label(QStringLiteral("-"), &window);
    // A tool looked before the caption was given: the name still changes.
    EXPECT_EQ(nameOf(label), "-");
    shell::setAccessibleCaption(&label, QStringLiteral("Previewed file"));
    EXPECT_EQ(nameOf(label), "Previewed file: -");

    struct Case {
        QString text;
        QString name;
    };
    // Empty text leaves the bare caption with no colon, and rich-text markup is dropped from the
    // name.
    const Case cases[] = {
        {QStringLiteral("/videos/clip.avi"), QStringLiteral("Previewed file: /videos/clip.avi")},
        {QString(), QStringLiteral("Previewed file")},
        {QStringLiteral("<b>Found</b> video"), QStringLiteral("Previewed file: Found video")},
    };
    for (const Case& c : cases) {
        label.setText(c.text);
        EXPECT_EQ(nameOf(label), c.name);
    }

    // Another label keeps the names it had.
    QLabel plain(QStringLiteral("Format"), &window);
    EXPECT_EQ(nameOf(plain), "Format");
}

TEST(AccessibleLabel, ToolsAreToldOfEachNewText) {
    std::vector<QObject*> changes;
    renamed = &changes;
    QAccessible::installUpdateHandler(recordNameChanges);
    QWidget window;
    QLabel label(&window);
    shell::setAccessibleCaption(&label, QStringLiteral("Status"));
    // Events from setting the caption are discarded, so the count covers setText alone.
    changes.clear();
    label.setText(QStringLiteral("Found video"));
    // Handler and pointer are cleared before asserting, so nothing writes into the vector once it
    // goes out of scope.
    QAccessible::installUpdateHandler(nullptr);
    renamed = nullptr;
    EXPECT_EQ(std::count(changes.begin(), changes.end(), &label), 1);
}

} // namespace
