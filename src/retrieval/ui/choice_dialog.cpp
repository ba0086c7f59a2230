/*
 * Builds a list prompt whose rows carry check boxes and reports the user's choice. setEntries
 * fills a two-column tree with the caller's entries. Each tick passes through ticked, which in
 * single-choice mode clears the other ticks. updateAddButton keeps "Add selected" enabled only
 * while some row is ticked. When the dialog finishes, by any route, the finished handler reads the
 * ticked rows once and emits either chosen with their indexes or cancelled, so each showing ends
 * in one of the two.
 */
#include "choice_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace retrieval {

ChoiceDialog::ChoiceDialog(const QString& caption, const QString& promptText, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ChoiceDialog"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    prompt = new QLabel(promptText, this);
    prompt->setObjectName(QStringLiteral("ChoicePrompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("ChoiceList"));
    list->setAccessibleName(promptText);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Details")});
    list->header()->setStretchLastSection(true);
    layout->addWidget(list, 1);

    auto* buttons = new QDialogButtonBox(this);
    addButton = buttons->addButton(QStringLiteral("Add selected"), QDialogButtonBox::AcceptRole);
    addButton->setObjectName(QStringLiteral("ChoiceAdd"));
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("ChoiceCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Closing it any other way cancels too.
    connect(this, &QDialog::finished, this, [this](int result) {
        const std::vector<int> rows = tickedRows();
        // An accept with no row ticked still emits cancelled rather than an empty chosen.
        if (result == QDialog::Accepted && !rows.empty()) {
            emit chosen(rows);
        } else {
            emit cancelled();
        }
    });
    // itemChanged also fires for check state changes, which is how a tick reaches ticked;
    // setEntries and ticked block it while they change ticks themselves, so no change re-enters
    // here.
    connect(list, &QTreeWidget::itemChanged, this, &ChoiceDialog::ticked);
    resize(640, 320);
}

void ChoiceDialog::setEntries(const std::vector<ChoiceEntry>& entries) {
    // Blocked so that filling the list neither runs ticked per item nor, in single mode, clears
    // earlier ticks as later ones are added; the button is set once at the end instead.
    const QSignalBlocker quiet(list);
    list->clear();
    QTreeWidgetItem* current = nullptr;
    for (const ChoiceEntry& entry : entries) {
        auto* item = new QTreeWidgetItem(list, {entry.title, entry.detail});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, entry.ticked ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(0, entry.title);
        if (entry.ticked && current == nullptr) {
            current = item;
        }
    }
    list->resizeColumnToContents(0);
    // Column 0 fits its longest title but is capped at 400 pixels: a title measuring 650 gets 400,
    // with its full text kept in the tooltip.
    list->setColumnWidth(0, qMin(list->columnWidth(0), 400));
    // With no ticked entry the first row is current; on an empty list topLevelItem(0) is null and
    // no row is current.
    list->setCurrentItem(current != nullptr ? current : list->topLevelItem(0));
    updateAddButton();
}

std::vector<int> ChoiceDialog::tickedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) {
            rows.push_back(i);
        }
    }
    return rows;
}

void ChoiceDialog::ticked(QTreeWidgetItem* item) {
    // Unticking never touches other rows; only a new tick clears the rest.
    if (single_ && item->checkState(0) == Qt::Checked) {
        const QSignalBlocker quiet(list);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i) != item) {
                list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        list->viewport()->update();
    }
    updateAddButton();
}

void ChoiceDialog::updateAddButton() {
    addButton->setEnabled(!tickedRows().empty());
}

} // namespace retrieval
