#pragma once

#include "retrieval/core/download_queue.h"
#include "retrieval/ui/download_list_model.h"

#include <QLabel>
#include <cstdio>
#include <functional>

// The Browser page's share of a download benchmark: the list model follows
// the queue's rows, the status label (when there is one) shows the queue's
// words, and an error is printed and remembered.
class ListPageStandIn final : public retrieval::DownloadQueueView {
public:
    explicit ListPageStandIn(retrieval::DownloadListModel& model, QLabel* status = nullptr)
        : model_(model), status_(status) {}

    // Runs after an error is printed.
    std::function<void()> afterError;
    bool failed = false;

    void showStatus(const QString& text) override {
        if (status_ != nullptr) {
            status_->setText(text);
        }
    }
    void showToggle(const QString&, int) override {}
    void showError(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        failed = true;
        if (afterError) {
            afterError();
        }
    }
    void showRowFailure(int, const QString& text) override { showError(text); }
    void showBrowserPage() override {}
    void rowsAboutToBeInserted(int first, int last) override { model_.beginInsert(first, last); }
    void rowsInserted() override { model_.endInsert(); }
    void rowsAboutToBeRemoved(int first, int last) override { model_.beginRemove(first, last); }
    void rowsRemoved() override { model_.endRemove(); }
    void rowsChanged(int first, int last) override { model_.changed(first, last); }
    void rowsAboutToBeReordered() override { model_.beginReorder(); }
    void rowsReordered() override { model_.endReorder(); }

private:
    retrieval::DownloadListModel& model_;
    QLabel* status_;
};
