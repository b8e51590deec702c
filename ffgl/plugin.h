// The base of a plugin instance as the dispatcher drives it.
//
// The dispatcher forwards the host's per-instance requests to the virtual
// operations below; what every instance shares (stored viewport, tempo, host
// time, connection) lives here. InitGL, ProcessOpenGL and DeInitGL run on a
// thread with the host's GL context current; a host may make the other calls
// from other threads meanwhile, so what a frame reads of them is atomic or
// copied whole under a lock (the viewport, the host's texts).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "ffgl/abi.h"
#include "ffgl/plugin_manager.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
  public:
    explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
    ~CFFGLPlugin() override = default;

    // kSuccess or kFailure; on failure the dispatcher calls DeInitGL and
    // deletes the instance.
    virtual uint32_t InitGL(const Viewport& viewport) = 0;
    virtual uint32_t DeInitGL() = 0;
    virtual const char* GetParameterDisplay(uint32_t index) = 0;
    virtual uint32_t SetFloatParameter(uint32_t index, float value) = 0;
    virtual uint32_t SetTextParameter(uint32_t index, const char* text) = 0;
    virtual float GetFloatParameter(uint32_t index) = 0;
    virtual const char* GetTextParameter(uint32_t index) = 0;
    // `frame` comes from the host as it is: it may be null.
    virtual uint32_t ProcessOpenGL(const FrameRecord* frame) = 0;
    virtual void SetBeatInfo(float bpm, float barPhase) = 0;

    void SetTime(double seconds) { hostTime.store(seconds, std::memory_order_relaxed); }
    // The host's time in seconds as it last set it; NaN while it never has.
    double HostTime() const { return hostTime.load(std::memory_order_relaxed); }
    void SetHostInfo(const char* name, const char* version);
    void SetSampleRate(uint32_t rate) { sampleRate.store(rate, std::memory_order_relaxed); }
    void Resize(const Viewport& viewport) { SetViewport(viewport); }
    void Connect() { connected.store(true, std::memory_order_relaxed); }
    void Disconnect() { connected.store(false, std::memory_order_relaxed); }
    bool IsConnected() const { return connected.load(std::memory_order_relaxed); }
    bool SupportsTopLeftTextureOrientation() const { return topLeftTextureOrientation; }

  protected:
    // Written by InitGL and by the host's resize from any thread; a frame
    // takes one copy, so its width and height always belong together.
    Viewport CurrentViewport() const;
    void SetViewport(const Viewport& viewport);

    std::atomic<float> bpm{120.0f};
    std::atomic<float> barPhase{0.0f};

  private:
    bool topLeftTextureOrientation;
    std::atomic<bool> connected{false};
    std::atomic<double> hostTime{std::numeric_limits<double>::quiet_NaN()};  // the dispatcher passes finite ones only
    mutable std::mutex viewportMutex;
    Viewport viewport{};  // guarded by viewportMutex
    // The host's texts, kept for diagnostics, cut to a bounded length. Fixed
    // storage: a call the host may make at any time must not be able to fail
    // for want of memory.
    static constexpr size_t kMaxHostText = 256;
    std::mutex hostInfoMutex;
    char hostName[kMaxHostText + 1] = {};     // guarded by hostInfoMutex
    char hostVersion[kMaxHostText + 1] = {};  // guarded by hostInfoMutex
    std::atomic<uint32_t> sampleRate{0};
};

}  // namespace ffgl
