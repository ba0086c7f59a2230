#pragma once

// A small window-modal prompt that lets the user tick entries of a list and
// add them, or cancel: the videos of a page, a playlist's entries. It knows
// nothing of what the entries are; its owner maps the ticked rows back.

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace retrieval {

struct ChoiceEntry {
    QString title;  // what the entry is called (a title, else a file name)
    QString detail; // what else is known of it (kind, size)
    bool ticked = false;
};

class ChoiceDialog : public QDialog {
    Q_OBJECT
public:
    ChoiceDialog(const QString& caption, const QString& prompt, QWidget* parent = nullptr);

    // Replaces the entries; the first ticked one is the current row.
    void setEntries(const std::vector<ChoiceEntry>& entries);
    // One tick at most: ticking an entry unticks the others (a format).
    void setSingleChoice(bool single) { single_ = single; }
    // The ticked rows, in the list's order.
    std::vector<int> tickedRows() const;

    QLabel* prompt = nullptr;
    QTreeWidget* list = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* cancelButton = nullptr;

signals:
    // "Add selected" with at least one row ticked.
    void chosen(const std::vector<int>& rows);
    // "Cancel", Escape or the window's close button.
    void cancelled();

private:
    void ticked(QTreeWidgetItem* item);
    void updateAddButton();

    bool single_ = false;
};

} // namespace retrieval
