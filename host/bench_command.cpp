// ffgl-host bench: the plugin under load, measured from outside through its
// exports only (method in benchHelpText).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "host/commands.h"
#include "host/console.h"
#include "host/gl_context.h"
#include "host/gl_frame.h"
#include "host/mask_latency.h"
#include "host/pan_frame_io.h"
#include "host/pan_strip.h"
#include "host/parameter_settings.h"
#include "host/plugin.h"
#include "host/process_usage.h"
#include "host/statistics.h"

namespace fx::host {

namespace {

using Clock = std::chrono::steady_clock;

// The host time between two frames. A plugin that carries its mask along with
// the performer's motion makes the mask's edge follow the photograph on every
// frame, so that the edge no longer shows which picture a mask was made from.
// Pictures this far apart on the host's clock are too far apart for any
// motion to be carried (the plugin measures motion over at most a second and
// starts its time afresh after a longer gap), so the edge stays where the
// photograph stood at capture and the latency shows (benchHelpText).
constexpr double kUncarriedHostStep = 2.0;

struct ModeResult {
    std::string name;
    int64_t frames = 0;
    double seconds = 0.0;
    std::vector<double> calls, callCpu, frameTimes;
    MaskLatency latency;  // AI Person only
    // The first frame that shows a mask (a figure's edge) after the instance's
    // first frame, and its time from that frame's start: the cold start of
    // the analysis, networks loaded and run once included. -1: none.
    int64_t firstMaskFrame = -1;
    double firstMaskSeconds = -1.0;
    double residentBefore = 0.0, residentAfter = 0.0;
};

struct Bench {
    Plugin plugin;
    GlContext gl;
    InputTexture input;
    OutputTarget output;
    PanStrip strip;
    std::vector<ParameterChange> changes;
    int personIndex = -1;
};

bool runMode(const BenchOptions& options, Bench& bench, const char* mode, float personValue, ModeResult& result,
             std::vector<FrameRecord>& frames, std::string& error) {
    result.name = mode;
    result.residentBefore = residentMegabytes();
    void* instance = nullptr;
    if (!instantiate(bench.plugin, uint32_t(options.width), uint32_t(options.height), instance, error)) return false;
    bool ok = true;
    for (const ParameterChange& change : bench.changes)
        ok = ok && setParameter(bench.plugin, instance, change.index, change.value, error);
    if (ok && bench.personIndex >= 0)
        ok = setParameter(bench.plugin, instance, uint32_t(bench.personIndex), personValue, error);

    const bool person = std::string(mode) != "Whole Frame";
    const double speed = kPanSpeed * options.width;
    std::vector<uint8_t> row;
    frames.clear();
    const Clock::time_point start = Clock::now();
    Clock::time_point panStart{};
    for (int64_t frame = 0; ok; ++frame) {
        const Clock::time_point frameStart = Clock::now();
        const double time = std::chrono::duration<double>(frameStart - start).count();
        if (time >= kStillSeconds + options.seconds) break;
        FrameRecord record;
        record.time = time;
        record.panning = time >= kStillSeconds;
        record.photoLeft = bench.strip.range / 2;
        if (record.panning) {
            if (panStart == Clock::time_point{}) panStart = frameStart;
            const double travelled = speed * (time - kStillSeconds) + bench.strip.range / 2;
            record.photoLeft = int(std::fmod(travelled, bench.strip.range + 1.0));
        }
        uploadPanned(bench.input, bench.strip, record.photoLeft);
        if (bench.plugin.description.supportsSetTime == ffgl::kTrue &&
            !setHostTime(bench.plugin, instance, static_cast<double>(frame) * kUncarriedHostStep, error))
            ok = false;
        beginFrame(bench.output);
        const double cpuStart = threadCpuSeconds();
        const Clock::time_point callStart = Clock::now();
        ok = ok && processFrame(bench.plugin, instance, textureRecord(bench.input), bench.output.framebuffer, error);
        record.callSeconds = std::chrono::duration<double>(Clock::now() - callStart).count();
        record.callCpuSeconds = threadCpuSeconds() - cpuStart;
        // Read in both modes, so that both loops do the same work.
        const int edge = figureEdge(bench.output, bench.strip, row);
        record.edge = person ? edge : -1;
        record.frameSeconds = std::chrono::duration<double>(Clock::now() - frameStart).count();
        frames.push_back(record);
        if (options.fps > 0.0)
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>((frame + 1) / options.fps)));
    }
    result.residentAfter = residentMegabytes();
    deinstantiate(bench.plugin, instance);
    if (!ok) return false;
    for (const FrameRecord& r : frames) {
        if (!r.panning) continue;
        ++result.frames;
        result.calls.push_back(r.callSeconds);
        result.callCpu.push_back(r.callCpuSeconds);
        result.frameTimes.push_back(r.frameSeconds);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - panStart).count();
    if (person) result.latency = analyseMaskLatency(frames, options.width);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].edge < 0) continue;
        result.firstMaskFrame = int64_t(i);
        result.firstMaskSeconds = frames[i].time - frames[0].time;
        break;
    }
    return true;
}

void writeTrace(std::ofstream& trace, const std::string& mode, const std::vector<FrameRecord>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameRecord& r = frames[i];
        trace << '"' << mode << "\"," << i << ',' << r.time << ',' << r.panning << ',' << r.photoLeft << ',' << r.edge
              << ',' << r.callSeconds * 1e3 << ',' << r.callCpuSeconds * 1e3 << ',' << r.frameSeconds * 1e3 << '\n';
    }
}

void printMode(const ModeResult& r) {
    std::printf("\n%s: %lld frames in %.2f s of panning\n", r.name.c_str(), static_cast<long long>(r.frames),
                r.seconds);
    std::printf("  frames per second          %8.1f\n", r.seconds > 0 ? r.frames / r.seconds : 0.0);
    std::printf("  ProcessOpenGL call (ms)    mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.calls) * 1e3,
                quantile(r.calls, 0.99) * 1e3, quantile(r.calls, 1.0) * 1e3);
    std::printf("  ... on the render thread's CPU mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.callCpu) * 1e3,
                quantile(r.callCpu, 0.99) * 1e3, quantile(r.callCpu, 1.0) * 1e3);
    std::printf("  whole frame (ms)           mean %7.3f   p99 %7.3f   worst %7.3f\n", mean(r.frameTimes) * 1e3,
                quantile(r.frameTimes, 0.99) * 1e3, quantile(r.frameTimes, 1.0) * 1e3);
    if (r.name != "Whole Frame") {
        if (r.firstMaskFrame < 0) {
            std::printf("  first mask                 none shown\n");
        } else {
            std::printf("  first mask                 %8.1f ms after the first frame began (frame %lld)\n",
                        r.firstMaskSeconds * 1e3, static_cast<long long>(r.firstMaskFrame));
        }
        const MaskLatency& l = r.latency;
        if (!l.measured) {
            std::printf("  analysis                   no mask edge seen on the still photograph: not measured\n");
        } else {
            std::printf("  analysis results/s         %8.1f   (%d new masks; mask edge %+.0f px from the photo's)\n",
                        r.seconds > 0 ? l.steps / r.seconds : 0.0, l.steps, l.bias);
            std::printf(
                "  capture-to-mask latency    mean %6.1f ms (%.1f frames)   median %6.1f ms   worst %6.1f ms"
                "   (%zu of %d matched)\n",
                mean(l.seconds) * 1e3, mean(l.frames), quantile(l.seconds, 0.5) * 1e3, quantile(l.seconds, 1.0) * 1e3,
                l.seconds.size(), l.steps);
        }
    }
    std::printf("  resident set (MB)          %.1f before instantiation, %.1f at the end: %+.1f\n", r.residentBefore,
                r.residentAfter, r.residentAfter - r.residentBefore);
}

int findPerson(const PluginDescription& description, float& aiPerson, float& wholeFrame) {
    for (const ParameterInfo& p : description.parameters) {
        if (p.name != "Person") continue;
        for (const OptionElement& e : p.elements) {
            if (e.name == "AI Person") aiPerson = e.value;
            if (e.name == "Whole Frame") wholeFrame = e.value;
        }
        return int(p.index);
    }
    return -1;
}

bool runBenchModes(const BenchOptions& options, Bench& bench, std::string& error) {
    if (!loadPlugin(options.plugin, pluginLogSink, bench.plugin, error)) return false;
    if (!resolveSettings(bench.plugin.description.parameters, options.settings, bench.changes, error)) return false;
    const std::string input = options.input.empty() ? ZOQ_BENCH_PICTURE : options.input;
    if (!makePanStrip(input, options.width, options.height, bench.strip, error)) return false;
    if (!createGlContext(bench.gl, error, options.gl) ||
        !createInputTexture(bench.input, options.width, options.height, false, error) ||
        !createOutputTarget(bench.output, options.width, options.height, error))
        return false;

    float aiPerson = 1.0f, wholeFrame = 3.0f;
    bench.personIndex = findPerson(bench.plugin.description, aiPerson, wholeFrame);
    bool personGiven = false;
    for (const ParameterChange& change : bench.changes)
        personGiven = personGiven || int(change.index) == bench.personIndex;
    struct Mode {
        const char* name;
        float value;
    };
    std::vector<Mode> modes;
    if (bench.personIndex < 0 || personGiven) {
        modes.push_back({"as set", 0.0f});
        bench.personIndex = -1;
    } else {
        modes.push_back({"AI Person", aiPerson});
        modes.push_back({"Whole Frame", wholeFrame});
    }

    std::printf("ffgl-host bench: %s at %dx%d, %s, %.0f s still then %.1f s panning at %.0f px/s per mode\n",
                bench.plugin.description.name.c_str(), options.width, options.height,
                options.fps > 0 ? ("paced at " + std::to_string(options.fps) + " fps").c_str() : "as fast as possible",
                kStillSeconds, options.seconds, kPanSpeed * options.width);
    std::ofstream trace;
    if (!options.trace.empty()) {
        trace.open(options.trace);
        if (!trace) {
            error = "cannot write " + options.trace;
            return false;
        }
        trace << "mode,frame,time_s,panning,photo_left,mask_edge,call_ms,call_cpu_ms,frame_ms\n";
    }
    std::vector<ModeResult> results;
    std::vector<FrameRecord> frames;
    for (const Mode& mode : modes) {
        ModeResult result;
        if (!runMode(options, bench, mode.name, mode.value, result, frames, error)) return false;
        printMode(result);
        if (trace) writeTrace(trace, mode.name, frames);
        results.push_back(result);
    }
    if (results.size() == 2 && !results[1].calls.empty()) {
        const double ratio = quantile(results[0].calls, 0.99) / quantile(results[1].calls, 0.99);
        std::printf("\np99 ProcessOpenGL, AI Person / Whole Frame: %.3f\n", ratio);
    }
    std::printf("peak resident set of the process: %.1f MB\n", peakResidentMegabytes());
    return true;
}

}  // namespace

const char* benchHelpText() {
    return R"(
bench   renders as fast as it can (or at --fps) and measures the plugin from
        outside, first with "Person" at "AI Person", then at "Whole Frame" (only
        the given setting when --set Person=... is given).

  --size WxH       output size (default 1920x1080)
  --seconds S      panning time measured per mode (default 10)
  --fps F          pace the frames like a live host instead of running flat out
  --in PNG         the photograph (default: the sample astronaut the build knows)
  --set NAME=VALUE as for render
  --trace CSV      every frame: time, photograph position, mask edge, times

  The input is the photograph (80 % of the frame height) on grey. It stands
  still for 2 s, then pans right at 0.6 frame widths a second, jumping back
  to the left edge at the end of each sweep. Each frame the host reads five
  output rows that cross the performer's hair and finds the figure's left
  edge: the look draws the performer in grey dither tones and the rest in
  its (saturated) background colour. A plugin that carries its mask along
  with the figure's motion moves that edge on every frame and hides which
  picture the mask was made from; so frame i gets the host time 2 i s
  (its real pace stays --fps or flat out): on the plugin's clock no two
  pictures are close enough for motion to be carried, and a stale mask
  keeps the edge where the photograph stood when its picture was captured.
  (The carry moves a mask; it does not change when results arrive. On that
  clock every frame is due a read-back, as every frame 1/30 s after the
  last is live; the analysis takes longer than that here.) So:
  - a new analysis result is a frame whose edge jumped by more than 40 % of
    what the photograph travels in 1/30 s; results/s counts them;
  - its latency runs from the frame whose photograph stood where the new
    edge lies (less the edge's offset, measured on the still frames) to the
    frame that first shows it. The position error of the mask (about one
    analysis pixel) makes this good to a few milliseconds.
  ProcessOpenGL times cover the plugMain(17) call alone (wall clock, and the
  render thread's own CPU time within it); "whole frame" adds
  the host's upload and its read-back of the five rows, which waits for the
  GPU. Figures cover the panning time only, but for "first mask": the time
  from the start of the instance's first frame to the start of the first
  frame that shows a figure's edge (the analysis' cold start: its thread
  started, the networks loaded and run, the result read back; good to one
  frame). The resident set is read before
  each instantiation and at the end of the mode, with the instance alive.
)";
}

int runBench(const BenchOptions& options) {
    Bench bench;
    std::string error;
    const bool ok = runBenchModes(options, bench, error);
    if (bench.gl.context) {
        destroyInputTexture(bench.input);
        destroyOutputTarget(bench.output);
    }
    unloadPlugin(bench.plugin);
    if (bench.gl.context) destroyGlContext(bench.gl);
    if (!ok) {
        printError(error);
        return 1;
    }
    return 0;
}

}  // namespace fx::host
