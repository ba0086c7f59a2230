#pragma once

// The embedded browser's own history and the address box's pending flags. The
// values here are the ones every start begins with.

#include <QStringList>

namespace retrieval {

struct BrowseState {
    QStringList browseHistory;
    int browsePosition = -1;
    // The first completed document puts the example watch address into the
    // address box.
    bool exampleAddressPending = true;
    bool addressListPending = false;
};

} // namespace retrieval
