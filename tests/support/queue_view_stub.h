#pragma once

#include "retrieval/core/download_queue.h"

// A download list view that shows nothing; a test derives from it and
// records only what it looks at.
class QueueViewStub : public retrieval::DownloadQueueView {
public:
    void showStatus(const QString&) override {}
    void showToggle(const QString&, int) override {}
    void showError(const QString&) override {}
    void showRowFailure(int, const QString&) override {}
    void showBrowserPage() override {}
    void rowsAboutToBeInserted(int, int) override {}
    void rowsInserted() override {}
    void rowsAboutToBeRemoved(int, int) override {}
    void rowsRemoved() override {}
    void rowsChanged(int, int) override {}
    void rowsAboutToBeReordered() override {}
    void rowsReordered() override {}
};
