#include "shell/ui/accessible_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace shell {

namespace {

// The name says what the box is for; the chosen entry is its value and, for
// tools that read values as text, its read-only text.
class AccessibleComboBox final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTextInterface: the chosen entry, read-only, no caret.
    QString text(int startOffset, int endOffset) const override {
        return value().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(value().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return box()->accessibleName().isEmpty() ? value() : box()->accessibleName();
        case QAccessible::Value:
            return value();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.editable = box()->isEditable();
        return s;
    }

    // The list of entries first, then the text field of an editable box.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(box()->view());
        }
        if (index == 1 && box()->isEditable()) {
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        }
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == box()->view()) {
            return 0;
        }
        if (box()->isEditable() && child->object() == box()->lineEdit()) {
            return 1;
        }
        return -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& actionName) override {
        if (!box()->isEnabled()) {
            return;
        }
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (box()->view()->isVisible()) {
                box()->hidePopup();
            } else {
                box()->showPopup();
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QString value() const {
        return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
    }
};

// An entry selected in the list while the list is closed comes from an
// assistive tool: it becomes the box's choice, with the signals a click on
// the entry gives. With the list open, selecting only highlights, as before.
void chooseSelectedEntries(QComboBox* box) {
    QAbstractItemView* view = box->view();
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, box,
                     [box, view](const QItemSelection& selected) {
                         if (view->isVisible() || selected.indexes().isEmpty()) {
                             return;
                         }
                         const int row = selected.indexes().first().row();
                         if (row == box->currentIndex()) {
                             return;
                         }
                         box->setCurrentIndex(row);
                         emit box->activated(row);
                         emit box->textActivated(box->itemText(row));
                     });
}

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox") || object == nullptr) {
        return nullptr;
    }
    auto* box = qobject_cast<QComboBox*>(object);
    if (box == nullptr) {
        return nullptr;
    }
    chooseSelectedEntries(box);
    return new AccessibleComboBox(box);
}

} // namespace

void installAccessibleComboBoxes() {
    QAccessible::installFactory(comboBoxFactory);
}

} // namespace shell
