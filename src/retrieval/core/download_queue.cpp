#include "retrieval/core/download_queue.h"

namespace retrieval {

void DownloadQueue::requestRun() {
    runRequested_ = true;
}

} // namespace retrieval
