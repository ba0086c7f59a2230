#pragma once

// The download queue's pause flag and its run request. Closing the window stops
// the downloads; activating it clears the flag and asks the queue to run.
//
// The run itself (the rows downloaded one after another, at most one run at a
// time) belongs to the download-queue work, which fills requestRun() in; until
// then a request is only recorded.

namespace retrieval {

class DownloadQueue {
public:
    bool downloadsStopped() const { return downloadsStopped_; }
    void setDownloadsStopped(bool stopped) { downloadsStopped_ = stopped; }

    void requestRun();
    // Whether a run was asked for since the program started.
    bool runRequested() const { return runRequested_; }

private:
    bool downloadsStopped_ = false;
    bool runRequested_ = false;
};

} // namespace retrieval
