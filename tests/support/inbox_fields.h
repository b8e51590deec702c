// The fields an owner of a worker (Subject, Depth) keeps for the hand-over,
// standing alone, for tests of the hand-over helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fx/worker_inbox.h"

namespace zoqtest {

struct InboxFields {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<uint8_t> picture;
    bool pending = false;
    bool busy = false;
    bool stopRequested = false;
    fx::WorkerInbox inbox() { return {mutex, wake, picture, pending, busy, stopRequested}; }
};

}  // namespace zoqtest
