#pragma once

// Table checks for page layouts: every control found by objectName, the same
// object as the page's public member, of the right kind, with its caption or
// default, enabled and shown state: what a user sees, not the pixels of the
// layout.

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace chtest {

// What a control shows as its caption or value.
inline std::optional<QString> controlText(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        return l->text();
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        return e->text();
    }
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
        return c->currentText();
    }
    return std::nullopt;
}

inline QString accessibleText(QWidget* w, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(which) : QStringLiteral("<no accessible interface>");
}

template <typename Page> struct ControlCase {
    const char* name;
    std::function<QObject*(Page&)> member;
    const char* kind; // a class the control inherits
    std::optional<QString> text = std::nullopt;
    bool enabled = true;
    bool shown = true; // visible once the page is shown
};

// Names the member of the same name as the control: CONTROL(status) gives
// .name = "status", .member = the page's status pointer.
#define CH_CONTROL(Page, n) .name = #n, .member = [](Page& p) -> QObject* { return p.n; }

template <typename Page>
void expectControls(Page& page, const std::vector<ControlCase<Page>>& cases) {
    for (const ControlCase<Page>& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = page.template findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << "no child named " << c.name;
        EXPECT_EQ(c.member(page), w) << "member and child differ";
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className() << " is no " << c.kind;
        if (c.text) {
            const std::optional<QString> shown = controlText(w);
            ASSERT_TRUE(shown.has_value()) << "control shows no text";
            EXPECT_EQ(shown->toStdString(), c.text->toStdString());
        }
        EXPECT_EQ(w->isEnabled(), c.enabled);
        EXPECT_EQ(w->isVisibleTo(&page), c.shown);
    }
}

struct AccessibleCase {
    const char* name;
    QAccessible::Text which;
    const char* expected;
};

template <typename Page>
void expectAccessible(Page& page, const std::vector<AccessibleCase>& cases) {
    for (const AccessibleCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = page.template findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(accessibleText(w, c.which).toStdString(), c.expected);
    }
}

// A field named by its caption label: the label (objectName field + "Caption")
// is the field's buddy, assistive tools see the field as labelled by it, and
// its text is the field's accessible name.
inline void expectCaptioned(QWidget& page, const QString& fieldName, const QString& caption) {
    SCOPED_TRACE(fieldName.toStdString());
    auto* field = page.findChild<QWidget*>(fieldName);
    auto* label = page.findChild<QLabel*>(fieldName + QStringLiteral("Caption"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), caption.toStdString());
    EXPECT_EQ(label->buddy(), field);
    EXPECT_EQ(field->accessibleName().toStdString(), caption.toStdString());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(iface, nullptr);
    bool labelled = false;
    for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
        labelled = labelled || other->object() == label;
    }
    EXPECT_TRUE(labelled) << "not labelled by its caption";
}

} // namespace chtest
