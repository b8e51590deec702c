#include "ffgl/instance_registry.h"

#include <algorithm>
#include <new>

namespace ffgl {

namespace {

// The entries this thread holds leases on, outermost first: more than one
// only when a call came back in on its own thread (through the log sink).
// Plain thread storage, nothing to construct or destroy with a host thread.
constexpr int kMaxNestedCalls = 8;
struct HeldByThisThread {
    const void* entries[kMaxNestedCalls];
    int count;
};
thread_local HeldByThisThread held;

int heldCount(const void* entry) {
    int count = 0;
    for (int i = 0; i < held.count; ++i) count += held.entries[i] == entry;
    return count;
}

void forgetHeld(const void* entry) {
    for (int i = held.count; i-- > 0;) {
        if (held.entries[i] != entry) continue;
        for (int j = i; j + 1 < held.count; ++j) held.entries[j] = held.entries[j + 1];
        --held.count;
        return;
    }
}

}  // namespace

InstanceRegistry::Lease::~Lease() {
    if (entry) registry->release(entry);
}

InstanceRegistry::Lease::Lease(Lease&& other) noexcept : registry(other.registry), entry(other.entry) {
    other.entry = nullptr;
}

CFFGLPlugin* InstanceRegistry::Lease::get() const { return entry ? entry->instance.get() : nullptr; }

// Instances the host never deinstantiated are left as they are when the
// library goes: deleting one would join its analysis thread from inside the
// unload (on Windows under the loader lock), and its GL objects have no
// context to be released in.
InstanceRegistry::~InstanceRegistry() {
    for (const std::unique_ptr<Entry>& entry : live) (void)entry->instance.release();
}

// Calls nested deeper than kMaxNestedCalls on one thread get no lease: they
// fail rather than go untracked.
InstanceRegistry::Lease InstanceRegistry::acquire(void* handle) {
    if (!handle || held.count == kMaxNestedCalls) return Lease();
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::unique_ptr<Entry>& entry : live) {
        if (entry->handle != handle) continue;
        ++entry->calls;
        held.entries[held.count++] = entry.get();
        return Lease(this, entry.get());
    }
    return Lease();
}

// Handles count up from 1; the one value hosts take for a failed call
// (kFailurePointer) is never used.
void* InstanceRegistry::add(std::unique_ptr<CFFGLPlugin>& instance) {
    try {
        auto entry = std::make_unique<Entry>();
        std::lock_guard<std::mutex> lock(mutex);
        live.push_back(std::move(entry));
        if (++handlesIssued == kFailurePointer) ++handlesIssued;
        live.back()->handle = reinterpret_cast<void*>(handlesIssued);
        live.back()->instance = std::move(instance);
        return live.back()->handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CFFGLPlugin> InstanceRegistry::retire(Lease lease) {
    Entry* entry = lease.entry;
    if (!entry) return nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    if (entry->retiring || heldCount(entry) > 1) {
        lock.unlock();  // the lease's end takes the lock again
        return nullptr;
    }
    entry->retiring = true;
    const auto found = std::find_if(live.begin(), live.end(), [entry](const auto& e) { return e.get() == entry; });
    std::unique_ptr<Entry> owned = std::move(*found);
    live.erase(found);
    lease.entry = nullptr;
    forgetHeld(entry);
    --entry->calls;
    callsDone.wait(lock, [entry] { return entry->calls == 0; });
    return std::move(entry->instance);
}

void InstanceRegistry::release(Entry* entry) {
    forgetHeld(entry);
    std::lock_guard<std::mutex> lock(mutex);
    if (--entry->calls == 0 && entry->retiring) callsDone.notify_all();
}

}  // namespace ffgl
