/*
 * Checks that widgets::setAccessibleCaption makes a label's accessible name "caption: text" and
 * follows each later setText. Empty text leaves just the caption, and markup is stripped from the
 * name. The name is read once before the caption is set, and an unrelated label's name stays
 * unchanged.
 */
#include "widgets/accessible_label.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Returns an empty string when the label has no accessible interface, so the expectation fails
// instead of dereferencing null.
QString nameOf(QLabel& label) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

TEST(AccessibleLabel, NameCarriesCaptionAndEveryNewText) {
    QWidget window;
    QLabel label(QStringLiteral("-"), &window);
    // A tool looked before the caption was given: the name still changes.
    EXPECT_EQ(nameOf(label), "-");
    widgets::setAccessibleCaption(&label, QStringLiteral("Previewed file"));
    EXPECT_EQ(nameOf(label), "Previewed file: -");

    struct Case {
        QString text;
        QString name;
    };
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

} // namespace
