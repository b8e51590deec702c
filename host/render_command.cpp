// ffgl-host render: input frames through the plugin, paced by the host's clock
// (or one after another, offline), each with its due time as the host time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/commands.h"
#include "host/console.h"
#include "host/frame_sink.h"
#include "host/frame_source.h"
#include "host/gl_context.h"
#include "host/gl_frame.h"
#include "host/parameter_settings.h"
#include "host/plugin.h"

namespace fx::host {

namespace {

constexpr FrameRate kStillRate{30, 1};
// A picture runs this long by default, so that what the plugin works out over
// time (its person analysis runs beside the render loop) has settled.
constexpr double kStillSeconds = 1.0;
constexpr float kBeatsPerBar = 4.0f;

// Everything a render holds; closeSession releases whatever was made, in the
// order a host tears down.
struct Session {
    Plugin plugin;
    GlContext gl;
    InputTexture input;
    OutputTarget output;
    void* instance = nullptr;
    FrameSource source;
    FrameSink sink;
    bool sinkOpen = false;
};

void closeSession(Session& session) {
    if (session.sinkOpen) abandonFrameSink(session.sink);
    closeFrameSource(session.source);
    deinstantiate(session.plugin, session.instance);
    unloadPlugin(session.plugin);
    if (session.gl.context) {
        destroyInputTexture(session.input);
        destroyOutputTarget(session.output);
        destroyGlContext(session.gl);
    }
}

bool checkRunnable(const PluginDescription& description, std::string& error) {
    if (description.apiMajor != 2) {
        error = "the plugin speaks FFGL " + std::to_string(description.apiMajor) + "." +
                std::to_string(description.apiMinor) + "; ffgl-host runs FFGL 2.x plugins";
        return false;
    }
    if (description.type != ffgl::kPluginTypeEffect) {
        error = "the plugin is not an effect (type " + std::to_string(description.type) + "); ffgl-host runs effects";
        return false;
    }
    bool needsMore = description.minInputs != ffgl::kFailure && description.minInputs > 1;
    bool takesNone = description.maxInputs != ffgl::kFailure && description.maxInputs < 1;
    if (needsMore || takesNone) {
        error = "the plugin wants " + std::to_string(needsMore ? description.minInputs : 0) +
                " inputs; ffgl-host hands over one";
        return false;
    }
    return true;
}

struct Timing {
    int64_t frames = 0;
    double drawSeconds = 0.0;  // plugin call and read-back
};

bool renderFrames(const RenderOptions& options, const std::vector<ParameterChange>& changes, const FrameRate& rate,
                  int64_t frameLimit, Session& session, Timing& timing, std::string& error) {
    using Clock = std::chrono::steady_clock;
    size_t nextChange = 0;
    bool stateReported = false;
    Image inputFrame, premultiplied, outputFrame, comparison;
    Progress progress;
    startProgress(progress, frameLimit);
    Clock::time_point start = Clock::now();
    for (int64_t frame = 0; frameLimit < 0 || frame < frameLimit; ++frame) {
        FrameResult result = nextFrame(session.source, inputFrame, error);
        if (result == FrameResult::End) break;
        if (result == FrameResult::Failed) return false;

        double time = frameTime(rate, frame);
        if (!options.offline)
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time)));
        // Settings take effect from the first frame due at or after their time.
        for (; nextChange < changes.size() && changes[nextChange].time <= time + 1e-9; ++nextChange)
            if (!setParameter(session.plugin, session.instance, changes[nextChange].index, changes[nextChange].value,
                              error))
                return false;

        premultiplied = inputFrame;
        premultiply(premultiplied);
        uploadInput(session.input, premultiplied);
        if (session.plugin.description.supportsSetTime == ffgl::kTrue &&
            !setHostTime(session.plugin, session.instance, time, error))
            return false;
        float beats = static_cast<float>(time * options.bpm / 60.0);
        float barPhase = std::fmod(beats / kBeatsPerBar, 1.0f);
        if (!setBeatInfo(session.plugin, session.instance, options.bpm, barPhase, error)) return false;

        beginFrame(session.output);
        Clock::time_point drawStart = Clock::now();
        bool drawn = processFrame(session.plugin, session.instance, textureRecord(session.input),
                                  session.output.framebuffer, error);
        if (!drawn) {
            error = "frame " + std::to_string(frame) + ": " + error;
            return false;
        }
        std::vector<std::string> changed = glStateChanges(session.output.framebuffer);
        if (!changed.empty() && !stateReported) {
            std::string list;
            for (const std::string& item : changed) list += (list.empty() ? "" : ", ") + item;
            std::fprintf(stderr, "ffgl-host: warning: frame %lld left GL state changed: %s\n",
                         static_cast<long long>(frame), list.c_str());
            stateReported = true;
        }

        // The read-back waits for the GPU, so this is what the frame cost to draw.
        readOutput(session.output, outputFrame);
        timing.drawSeconds += std::chrono::duration<double>(Clock::now() - drawStart).count();
        unpremultiply(outputFrame);
        if (options.compare) sideBySide(inputFrame, outputFrame, comparison);
        if (!writeFrame(session.sink, options.compare ? comparison : outputFrame, error)) return false;
        timing.frames = frame + 1;
        updateProgress(progress, timing.frames);
    }
    endProgress(progress, timing.frames);
    if (nextChange < changes.size())
        std::fprintf(stderr, "ffgl-host: warning: %zu setting%s due at %g s or later came after the last frame\n",
                     changes.size() - nextChange, changes.size() - nextChange == 1 ? "" : "s",
                     changes[nextChange].time);
    return true;
}

bool render(const RenderOptions& options, Session& session, Timing& timing, std::string& error) {
    SinkKind sinkKind;
    if (!sinkKindFor(options.output, sinkKind, error)) return false;
    if (!loadPlugin(options.plugin, pluginLogSink, session.plugin, error)) return false;
    const PluginDescription& description = session.plugin.description;
    std::vector<ParameterChange> changes;
    if (!checkRunnable(description, error)) return false;
    if (!resolveSettings(description.parameters, options.settings, changes, error)) return false;
    if (!openFrameSource(options.input, options.width, options.height, session.source, error)) return false;

    const int width = session.source.width, height = session.source.height;
    FrameRate rate = validFrameRate(options.rate)          ? options.rate
                     : validFrameRate(session.source.rate) ? session.source.rate
                                                           : kStillRate;
    int64_t frames = options.frames;
    if (frames <= 0)
        frames = session.source.isVideo ? session.source.frameCount
                                        : std::max<int64_t>(1, std::llround(kStillSeconds * framesPerSecond(rate)));

    if (!createGlContext(session.gl, error, options.gl) ||
        !createInputTexture(session.input, width, height, options.powerOfTwoTexture, error) ||
        !createOutputTarget(session.output, width, height, error))
        return false;
    if (!instantiate(session.plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height), session.instance,
                     error))
        return false;
    if (!openFrameSink(options.output, options.compare ? width * 2 : width, height, rate, session.sink, error))
        return false;
    session.sinkOpen = true;
    if (!renderFrames(options, changes, rate, frames, session, timing, error)) return false;
    if (timing.frames == 0) {
        error = options.input + " has no frames";
        return false;
    }
    session.sinkOpen = false;
    return finishFrameSink(session.sink, error);
}

}  // namespace

int runRender(const RenderOptions& options) {
    Session session;
    Timing timing;
    std::string error;
    bool ok = render(options, session, timing, error);
    int width = session.source.width, height = session.source.height;
    closeSession(session);
    if (!ok) {
        printError(error);
        return 1;
    }
    std::printf("wrote %s: %lld frame%s, %dx%d, drawn and read back in %.1f ms a frame\n", options.output.c_str(),
                static_cast<long long>(timing.frames), timing.frames == 1 ? "" : "s", width, height,
                1000.0 * timing.drawSeconds / static_cast<double>(timing.frames));
    return 0;
}

void printError(const std::string& message) { std::fprintf(stderr, "ffgl-host: %s\n", message.c_str()); }

}  // namespace fx::host
