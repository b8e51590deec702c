// The instances the dispatcher handed to the host, which alone are valid
// handles, safe for hosts that call plugMain from several threads at once.
//
// A call on an instance holds a lease on it for the call's duration; the
// registry's lock is held only to find the instance and count the lease,
// never across the call itself, so a frame never waits behind another call
// (a slow parameter display on a UI thread, a deinstantiation's GL work).
// Retiring an instance takes it out of the list first, so that every later
// call on its handle fails, then waits for the calls already in it to return,
// so that none of them touches freed memory.
//
// Handles are numbers the registry never hands out twice, not the instances'
// addresses: a later instance may be given the memory of one the host ended,
// and a host that still holds (or deliberately tries) the old handle would
// otherwise reach that later instance, and with a deinstantiation end it
// under the calls that other threads are making on it.
//
// A call can come back in on its own thread: the host's log sink, called
// while a frame logs, may end the very instance that frame is drawing. That
// retirement could never see the frame's lease end, so it is refused (the
// host's call fails and the instance lives on) instead of waiting forever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ffgl/plugin.h"

namespace ffgl {

class InstanceRegistry {
    struct Entry;

  public:
    // One call's hold on a live instance; empty when the handle named none.
    class Lease {
      public:
        Lease() = default;
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;

        CFFGLPlugin* get() const;
        explicit operator bool() const { return entry != nullptr; }

      private:
        friend class InstanceRegistry;
        Lease(InstanceRegistry* owner, Entry* held) : registry(owner), entry(held) {}
        InstanceRegistry* registry = nullptr;
        Entry* entry = nullptr;
    };

    InstanceRegistry() = default;
    ~InstanceRegistry();
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;

    // A lease on the live instance `handle` names; empty for a null, stale,
    // foreign or retiring handle.
    Lease acquire(void* handle);
    // Takes `instance` into the list and returns its new handle; null (and
    // the instance stays with the caller) only when memory for its entry runs out.
    void* add(std::unique_ptr<CFFGLPlugin>& instance);
    // Takes the leased instance out of the list and returns it once no other
    // call is inside it; null when another call is already retiring it or
    // when this thread is inside it in an outer call.
    std::unique_ptr<CFFGLPlugin> retire(Lease lease);

  private:
    struct Entry {
        void* handle = nullptr;
        std::unique_ptr<CFFGLPlugin> instance;
        int calls = 0;  // leases held, guarded by mutex
        bool retiring = false;
    };
    void release(Entry* entry);

    std::mutex mutex;
    std::condition_variable callsDone;  // a retiring entry's last other lease ended
    std::vector<std::unique_ptr<Entry>> live;
    uintptr_t handlesIssued = 0;  // guarded by mutex
};

}  // namespace ffgl
