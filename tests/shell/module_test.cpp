// The built plugin module, loaded with dlopen and driven through plugMain as
// a host drives it, on a real headless GL context. Each test loads the module
// afresh, so each starts with no prototype and no instance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/plugin_params.h"

namespace {

using zoqtest::kFailureResult;
using zoqtest::rawResult;

using zoqtest::gl;

// Loads the module, finds its two entry points and sends its log to the collector. The tests know
// the plugin only through plugMain, so they see the same answers a host would see.
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl().ok()) << gl().error();
        // RTLD_NOW resolves all symbols at once, so an unresolved one fails here with a message
        // from dlerror() and not in the middle of a test. RTLD_LOCAL keeps the module's symbols
        // away from those of the test program.
        library = dlopen(ZOQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        host.plugMain = reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"));
        setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFunction>(dlsym(library, "SetLogCallback"));
        ASSERT_NE(host.plugMain, nullptr);
        ASSERT_NE(setLogCallback, nullptr);
        zoqtest::clearLog();
        setLogCallback(zoqtest::collectLog);
    }

    // Runs even when SetUp() stopped halfway, hence the two checks. Deinitialise has to come
    // before dlclose(), because plugMain and the prototype's code live in the library. Pointers
    // received from the module must not be used after this.
    void TearDown() override {
        if (host.plugMain) host.call(ffgl::Deinitialise);
        if (library) dlclose(library);
    }

    void* library = nullptr;
    zoqtest::Host host;
    ffgl::SetLogCallbackFunction setLogCallback = nullptr;
};

// What the module must declare for one parameter. The type is the bare number a host receives; in
// the table below the rows of type 11 are those with elements. display is the text a new instance
// shows for the default.
struct ExpectedParam {
    const char* name;
    const char* group;
    uint32_t type;
    float def;
    std::vector<const char*> elements;
    const char* display;
};

// The position in this table is the index hosts use, so a change of order here means a change for
// saved host projects that store indices. The loops below run to kParamCount and read this table,
// so the two must agree. Pixel Size maps 0 to 1 onto 1 to 20 px, which makes 0.3 read 1 + 0.3 * 19
// = 6.7; Level is centred, so 0.5 reads 0.
const ExpectedParam kParams[] = {
    {"Pixel Size", "Look", 10, 0.3f, {}, "6.7 px"},
    {"Matrix", "Look", 11, 1.0f, {"Bayer 2x2", "Bayer 4x4", "Bayer 8x8", "Noise"}, "Bayer 4x4"},
    {"Level", "Look", 10, 0.5f, {}, "0"},
    {"Contrast", "Look", 10, 0.5f, {}, "50 %"},
    {"BG Color", "Look", 11, 0.0f, {"Red", "Blue", "Green", "Yellow", "Black", "White"}, "Red"},
    {"Background", "Look", 11, 0.0f, {"Colour", "Dither Too", "Transparent"}, "Colour"},
    {"Scanlines", "Look", 10, 0.55f, {}, "55 %"},
    {"Mix", "Mix", 10, 1.0f, {}, "100 %"},
    {"Person", "Person", 11, 0.0f, {"Auto", "AI Person", "Input Alpha", "Whole Frame"}, "Auto"},
    {"Edge Soft", "Person", 10, 0.25f, {}, "25 %"},
};
using zoqtest::kParamCount;

TEST_F(ModuleTest, ExportsOnlyTheTwoEntryPoints) {
    // Lists the dynamic symbols the library defines itself. The path is put in single quotes for
    // the shell.
    FILE* pipe = popen("nm -D --defined-only '" ZOQ_PLUGIN_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // The widths are one less than the arrays, which leaves room for the terminator. Lines
        // that do not have an address, a kind and a name are skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    // Comparing whole sets makes the test fail for an extra export as well as for an absent one.
    EXPECT_EQ(names, (std::set<std::string>{"plugMain", "SetLogCallback"}));
}

// Compares the record byte by byte, because a host reads it as plain memory. The text fields of
// the second record are checked by their beginning and end, as the part in between is not fixed
// here.
TEST_F(ModuleTest, InformationRecords) {
    const ffgl::FFMixed info = host.call(ffgl::GetInfo);
    ASSERT_NE(rawResult(info), kFailureResult);
    const unsigned char* bytes = static_cast<const unsigned char*>(info.pointerValue);
    // Two 32-bit numbers, 2 and 1, with the low byte first; the id's four characters without a
    // terminator; the name's 12 characters filled up with zeros to 16; and a last 32-bit field
    // that is 0. That makes 4 + 4 + 4 + 16 + 4 = 32 bytes.
    const unsigned char expected[32] = {2,   0,   0,   0,   1,   0,   0,   0,   'Q', 'm', '2', '7', 'Z', 'o', 'q', ' ',
                                        'F', 'X', ' ', 'B', 'a', 'y', 'e', 'r', 0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    EXPECT_EQ(host.call(ffgl::GetInfo).pointerValue, info.pointerValue) << "one record for the library's life";

    const ffgl::FFMixed extendedResult = host.call(ffgl::GetExtendedInfo);
    ASSERT_NE(rawResult(extendedResult), kFailureResult);
    const auto* extended = static_cast<const ffgl::PluginExtendedInfo*>(extendedResult.pointerValue);
    EXPECT_EQ(extended->pluginMajorVersion, 1u);
    EXPECT_EQ(extended->pluginMinorVersion, 0u);
    const std::string description = extended->description;
    const std::string lead = "1-bit ordered-dither (Bayer) performer on a flat colour background, retro Mac look (";
    EXPECT_EQ(description.compare(0, lead.size(), lead), 0) << description;
    EXPECT_EQ(description.back(), ')');
    // rfind() with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix. The next line requires something to follow it.
    EXPECT_EQ(std::string(extended->about).rfind("Vantrel - ", 0), 0u) << extended->about;
    EXPECT_GT(std::strlen(extended->about), std::strlen("Vantrel - "));
    EXPECT_EQ(extended->freeFrameExtendedDataSize, 0u);
    EXPECT_EQ(extended->freeFrameExtendedDataBlock, nullptr);
}

TEST_F(ModuleTest, ParameterCountBeforeAnyInstance) {
    // No instance and no Initialise came before: the module makes its prototype on the first
    // request that needs one.
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameters)), kParamCount);
}

// Goes through everything a host can ask about a parameter without an instance. All answers come
// from the prototype.
TEST_F(ModuleTest, ParameterDeclarations) {
    for (uint32_t index = 0; index < kParamCount; ++index) {
        const ExpectedParam& expected = kParams[index];
        SCOPED_TRACE(expected.name);
        EXPECT_STREQ(static_cast<const char*>(host.call(ffgl::GetParameterName, index).pointerValue), expected.name);
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterType, index)), expected.type);
        // Floats travel as their bits in the integer result, so the bits are compared and no
        // conversion takes part.
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterDefault, index)), ffgl::floatBits(expected.def));
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterUsage, index)), 0u);
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameterVisibility, index)), 1u);
        // A parameter without elements answers 1, though asking for its element 0 fails, as the
        // request past the end shows.
        const uint64_t elementCount = expected.elements.empty() ? 1 : expected.elements.size();
        EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameterElements, index)), elementCount);
        for (uint32_t element = 0; element < expected.elements.size(); ++element) {
            const ffgl::GetParameterElementNameStruct request{index, element};
            EXPECT_STREQ(
                static_cast<const char*>(host.callPointer(ffgl::GetParameterElementName, &request).pointerValue),
                expected.elements[element]);
            EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementValue, &request)),
                      ffgl::floatBits(static_cast<float>(element)));
        }
        // For an option this is the first index after the last element; for the other parameters
        // it is element 0. Both must fail.
        const ffgl::GetParameterElementNameStruct pastEnd{index, static_cast<uint32_t>(expected.elements.size())};
        EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementName, &pastEnd)), kFailureResult);

        // Filled with -7 and 7 beforehand, so the 0 and 1 expected below can only come from the
        // call.
        ffgl::RangeStruct range{index, -7.0f, 7.0f};
        EXPECT_EQ(rawResult(host.callPointer(ffgl::GetRange, &range)), 0u);
        EXPECT_EQ(range.min, 0.0f);
        EXPECT_EQ(range.max, 1.0f);

        // The group comes without a terminator, and never past maxToWrite.
        const size_t length = std::strlen(expected.group);
        // Plenty of room, exactly enough, too little and none. With 2 the group "Person" gives
        // "Pe" and leaves byte 2 alone. A short buffer is not an error: the call returns 0 in each
        // case.
        for (uint32_t maxToWrite : {64u, static_cast<uint32_t>(length), 2u, 0u}) {
            char buffer[64];
            std::memset(buffer, '#', sizeof buffer);
            ffgl::GetStringStruct request{};
            request.parameterNumber = index;
            request.stringBuffer.address = buffer;
            request.stringBuffer.maxToWrite = maxToWrite;
            EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterGroup, &request)), 0u);
            const size_t written = std::min<size_t>(maxToWrite, length);
            EXPECT_EQ(std::string(buffer, written), std::string(expected.group, written));
            for (size_t i = written; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
        }
    }
}

// Each request here has one thing wrong with it, so a failure points to the check that was meant.
TEST_F(ModuleTest, DeclarationQueriesRejectBadInput) {
    for (uint32_t code : {ffgl::GetParameterName, ffgl::GetParameterDefault, ffgl::GetParameterType,
                          ffgl::GetNumParameterElements, ffgl::GetParameterUsage, ffgl::GetParameterVisibility}) {
        // kParamCount is the first index past the end. 0xFFFFFFFF is the largest one, and would be
        // -1 if an index were ever treated as signed.
        EXPECT_EQ(rawResult(host.call(code, kParamCount)), kFailureResult) << "code " << code;
        EXPECT_EQ(rawResult(host.call(code, 0xFFFFFFFFu)), kFailureResult) << "code " << code;
    }
    for (uint32_t code : {ffgl::GetParameterElementName, ffgl::GetParameterElementValue, ffgl::GetRange,
                          ffgl::GetParameterGroup, ffgl::InstantiateGL})
        EXPECT_EQ(rawResult(host.callPointer(code, nullptr)), kFailureResult) << "code " << code;

    ffgl::RangeStruct range{kParamCount, 0.0f, 0.0f};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetRange, &range)), kFailureResult);
    // The braces set the buffer address to null while the parameter index is valid. Further down
    // it is the other way round, with a real buffer and an index past the end.
    ffgl::GetStringStruct group{};
    group.parameterNumber = 0;
    group.stringBuffer.maxToWrite = 8;  // and no buffer
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterGroup, &group)), kFailureResult);
    group.parameterNumber = kParamCount;
    char buffer[8];
    group.stringBuffer.address = buffer;
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterGroup, &group)), kFailureResult);
}

// A capability the module does not know, such as 99, is answered with 0 and not with the failure
// value.
TEST_F(ModuleTest, Capabilities) {
    const struct {
        uint32_t capability;
        uint64_t answer;
    } cases[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {15, 0}, {99, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rawResult(host.call(ffgl::GetPluginCaps, c.capability)), c.answer) << "capability " << c.capability;
}

// Both calls may be repeated: a second Initialise and a Deinitialise with nothing left to drop
// still return 0.
TEST_F(ModuleTest, InitialiseAndDeinitialise) {
    EXPECT_EQ(rawResult(host.call(ffgl::Initialise)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Initialise)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Deinitialise)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Deinitialise)), 0u);
    // Queries after code 2 make a new prototype.
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameters)), kParamCount);
    // The short name is answered with 0, not with the failure value, while the thumbnail request
    // fails.
    EXPECT_EQ(rawResult(host.call(ffgl::GetPluginShortName)), 0u);
    ffgl::ThumbnailStruct thumbnail{};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetThumbnail, &thumbnail)), kFailureResult);
}

TEST_F(ModuleTest, NewInstanceHasDefaultsAndDisplays) {
    void* instance = host.instantiate(64, 32);
    ASSERT_NE(instance, nullptr);
    for (uint32_t index = 0; index < kParamCount; ++index) {
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameter, index, instance)), ffgl::floatBits(kParams[index].def));
        EXPECT_EQ(host.display(instance, index), kParams[index].display) << kParams[index].name;
    }
    // display() returns this text when the module refuses. The second line shows that a display
    // needs an instance; the prototype does not stand in as it does for declarations.
    EXPECT_EQ(host.display(instance, kParamCount), "<fail>");
    EXPECT_EQ(host.display(nullptr, 0), "<fail>");
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

TEST_F(ModuleTest, SetParameterClampsAndDisplays) {
    void* instance = host.instantiate(64, 32);
    ASSERT_NE(instance, nullptr);
    // Options clamp to their last index and keep fractions: 2.4 is stored as sent and shown as
    // element 2, while 7 becomes 3. A half rounds up, so Person at 2.5 shows element 3. Level
    // shows (value - 0.5) * 100, so 0.25 gives -25. Percentages are rounded to whole numbers,
    // which turns 0.123 into 12 % and 0.002 into 0 %.
    const struct {
        uint32_t index;
        float value;
        float stored;
        const char* display;
    } cases[] = {
        {0, 1.5f, 1.0f, "20.0 px"},     {0, -3.0f, 0.0f, "1.0 px"}, {1, 2.4f, 2.4f, "Bayer 8x8"},
        {1, 7.0f, 3.0f, "Noise"},       {4, 9.0f, 5.0f, "White"},   {4, -1.0f, 0.0f, "Red"},
        {2, 0.25f, 0.25f, "-25"},       {2, 1.0f, 1.0f, "50"},      {9, 1.0f, 1.0f, "100 %"},
        {8, 2.5f, 2.5f, "Whole Frame"}, {7, 0.002f, 0.002f, "0 %"}, {3, 0.123f, 0.123f, "12 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kParams[c.index].name);
        EXPECT_EQ(host.setParameter(instance, c.index, c.value), 0u);
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameter, c.index, instance)), ffgl::floatBits(c.stored));
        EXPECT_EQ(host.display(instance, c.index), c.display);
    }

    // Infinity is refused like NaN and is not clamped to the end of the range, unlike a finite
    // value that is too large.
    const float invalid[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    for (uint32_t index = 0; index < kParamCount; ++index) {
        // A known value first, so the loop can check that a refused one leaves it unchanged. 0.5
        // lies inside the range of each parameter, options included.
        EXPECT_EQ(host.setParameter(instance, index, 0.5f), 0u);
        for (float value : invalid) {
            EXPECT_EQ(host.setParameter(instance, index, value), kFailureResult) << index;
            EXPECT_EQ(host.parameter(instance, index), 0.5f) << index;
        }
    }
    EXPECT_EQ(host.setParameter(instance, kParamCount, 0.5f), kFailureResult);
    // Hosts store code 9's answer as a float: an unknown index reads 0, not NaN bits.
    for (uint32_t index : {kParamCount, 0xFFFFFFFFu})
        EXPECT_EQ(rawResult(host.call(ffgl::GetParameter, index, instance)), ffgl::floatBits(0.0f)) << index;
    // A null record and a null instance both fail; neither request reaches a parameter.
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameter, nullptr, instance)), kFailureResult);
    EXPECT_EQ(host.setParameter(nullptr, 0, 0.5f), kFailureResult);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// An option shows the name of the element nearest its value, as the look and
// the analysis round it (halves up); the value clamps to the ends first.
// The names stay readable after the host has moved on and the instance is gone.
TEST_F(ModuleTest, OptionDisplaysTheNearestElementsName) {
    void* instance = host.instantiate(64, 32);
    ASSERT_NE(instance, nullptr);
    // Keeps the module's own pointers, not copies. They are read again at the end, which rules out
    // a display text kept in a shared buffer or inside the instance.
    std::vector<std::pair<const char*, const char*>> handedOut;  // text as returned, name it must read
    for (uint32_t index = 0; index < kParamCount; ++index) {
        const std::vector<const char*>& elements = kParams[index].elements;
        if (elements.empty()) continue;
        SCOPED_TRACE(kParams[index].name);
        const float last = static_cast<float>(elements.size() - 1);
        for (size_t element = 0; element < elements.size(); ++element) {
            // The element's own value, half an element below it, and just under half above.
            const float value = static_cast<float>(element);
            // For element 2 these are 2, 1.5 and 2.49, which all show element 2. At the ends the
            // clamp comes first: -0.5 becomes 0, and 0.49 above the last element becomes the last.
            for (float sent : {value, value - 0.5f, value + 0.49f}) {
                ASSERT_EQ(host.setParameter(instance, index, sent), 0u);
                // A direct call instead of host.display(), because the test needs the returned
                // pointer itself.
                const ffgl::FFMixed shown = host.call(ffgl::GetParameterDisplay, index, instance);
                ASSERT_NE(rawResult(shown), kFailureResult);
                EXPECT_STREQ(static_cast<const char*>(shown.pointerValue), elements[element]) << sent;
                handedOut.emplace_back(static_cast<const char*>(shown.pointerValue), elements[element]);
            }
        }
        for (const auto& outside :
             {std::make_pair(-2.0f, elements.front()), std::make_pair(last + 7.5f, elements.back())}) {
            ASSERT_EQ(host.setParameter(instance, index, outside.first), 0u);
            EXPECT_EQ(host.display(instance, index), outside.second) << outside.first;
        }
    }
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    // The instance is gone but the library is still loaded, so the names must live in the module.
    // After TearDown() they would no longer be readable.
    for (const auto& [text, name] : handedOut) EXPECT_STREQ(text, name);
}

TEST_F(ModuleTest, OptionElementValuesPerInstance) {
    void* instance = host.instantiate(64, 32);
    ASSERT_NE(instance, nullptr);
    // Parameter 1, element 2, with the new value passed as the bits of a float.
    ffgl::SetParameterElementValueStruct set{1, 2, ffgl::mixedUint(ffgl::floatBits(0.75f))};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)), 0u);
    const ffgl::GetParameterElementNameStruct get{1, 2};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementValue, &get, instance)), ffgl::floatBits(0.75f));
    // The same request without an instance goes to the prototype, where element 2 still has its
    // index as its value.
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementValue, &get)), ffgl::floatBits(2.0f))
        << "the prototype keeps its declarations";

    set.newParameterValue = ffgl::mixedUint(ffgl::floatBits(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)), kFailureResult);
    // Matrix has four elements, so 4 is the first index past the end.
    set = {1, 4, ffgl::mixedUint(0)};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)), kFailureResult);
    set = {0, 0, ffgl::mixedUint(0)};  // "Pixel Size" has no elements
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameterElementValue, &set, instance)), kFailureResult);
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetParameterElementValue, nullptr, instance)), kFailureResult);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// Changing or deleting one instance must not touch the other. The second one is used again after
// the first is gone, which would fail if they shared any state that deletion frees.
TEST_F(ModuleTest, InstancesAreIndependent) {
    void* first = host.instantiate(64, 32);
    void* second = host.instantiate(64, 32);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(host.setParameter(first, 0, 0.9f), 0u);
    EXPECT_EQ(host.parameter(second, 0), 0.3f);
    EXPECT_EQ(host.deinstantiate(first), 0u);
    EXPECT_EQ(host.setParameter(second, 3, 0.7f), 0u);
    EXPECT_EQ(host.parameter(second, 3), 0.7f);
    EXPECT_EQ(host.display(second, 3), "70 %");
    // first is only a stale address by now, so the module has to look it up among its live
    // instances before using it.
    EXPECT_EQ(host.setParameter(first, 3, 0.7f), kFailureResult) << "a deleted instance is not followed";
    EXPECT_EQ(host.deinstantiate(second), 0u);
}

// Creates instances faster than it removes them, and removes the oldest first. Rounds 2, 5 and so
// on to 38 delete one each, 13 in all, which leaves 27 of the 40 for the loop at the end.
TEST_F(ModuleTest, InstanceChurn) {
    std::vector<void*> live;
    for (int round = 0; round < 40; ++round) {
        void* instance = host.instantiate(32, 32);
        ASSERT_NE(instance, nullptr) << "round " << round;
        live.push_back(instance);
        if (round % 3 == 2) {
            EXPECT_EQ(host.deinstantiate(live.front()), 0u);
            live.erase(live.begin());
        }
    }
    for (void* instance : live) EXPECT_EQ(host.deinstantiate(instance), 0u);
    // Catches GL errors raised anywhere in the run, as GL keeps an error until it is asked for.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ModuleTest, UnsupportedCodesFail) {
    void* instance = host.instantiate(32, 32);
    ASSERT_NE(instance, nullptr);
    // Codes the module must answer with failure, with or without an instance. The last two lie
    // outside the known range, one just beyond and one at the integer's limit.
    std::vector<uint32_t> codes = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30, 52, 53, 100, 0xFFFFFFFFu};
    for (uint32_t code : codes) {
        EXPECT_EQ(rawResult(host.call(code)), kFailureResult) << "code " << code;
        EXPECT_EQ(rawResult(host.call(code, 0, instance)), kFailureResult) << "code " << code;
    }
    // Nothing to give for these either.
    ffgl::FileExtensionStruct extension{0, 0};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetFileParameterExtension, &extension)), kFailureResult);
    ffgl::ElementSeparatorStruct separator{1, 0};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetElementSeparator, &separator)), kFailureResult);
    // Asking how many there are succeeds with 0, while asking for one of them fails, as the two
    // requests above show.
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumFileParameterExtensions, 0)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumElementSeparators, 1)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::EnablePluginCap, 16, instance)), kFailureResult);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

// Tries three kinds of handle: null, the address of a deleted instance, and an address that was
// never an instance. The last is readable memory, so a crash cannot be what reveals it.
TEST_F(ModuleTest, InstanceRequestsNeedALiveInstance) {
    void* instance = host.instantiate(32, 32);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    EXPECT_EQ(host.deinstantiate(instance), kFailureResult) << "code 19 twice";

    int notAnInstance = 0;
    // Requests that only an instance can answer. The module must refuse the handle before it looks
    // at the rest, since the argument here is merely 0.
    const uint32_t codes[] = {7, 8, 9, 16, 17, 19, 20, 21, 22, 23, 37, 38, 39, 40, 46, 49, 51};
    for (void* handle : {static_cast<void*>(nullptr), instance, static_cast<void*>(&notAnInstance)}) {
        for (uint32_t code : codes) {
            EXPECT_EQ(rawResult(host.call(code, 0, handle)), kFailureResult) << "code " << code;
        }
    }
    // These two can be answered by the prototype when no instance is given. With a stale handle
    // they must fail and not fall back to it.
    ffgl::GetParameterElementNameStruct element{1, 0};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterElementName, &element, instance)), kFailureResult);
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameterElements, 1, instance)), kFailureResult);
}

// Mixes null records and non-finite numbers, which must fail, with requests that are accepted
// although they carry little or nothing.
TEST_F(ModuleTest, InstanceRequestsRejectBadRecords) {
    void* instance = host.instantiate(32, 32);
    ASSERT_NE(instance, nullptr);
    for (uint32_t code : {ffgl::SetTime, ffgl::Resize, ffgl::SetBeatInfo, ffgl::SetHostInfo, ffgl::GetParameterEvents,
                          ffgl::SetParameterElementValue, ffgl::SetParameter})
        EXPECT_EQ(rawResult(host.callPointer(code, nullptr, instance)), kFailureResult) << "code " << code;
    // Any finite time is accepted; only NaN and infinity are refused.
    for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), 12.5}) {
        const uint64_t expected = std::isfinite(seconds) ? 0u : kFailureResult;
        EXPECT_EQ(rawResult(host.callPointer(ffgl::SetTime, &seconds, instance)), expected) << seconds;
    }
    // The host's name may be null; the call still succeeds.
    const ffgl::HostInfo hostInfo{nullptr, "1.0"};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::SetHostInfo, &hostInfo, instance)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::SetSampleRate, 48000, instance)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Connect, 0, instance)), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Disconnect, 0, instance)), 0u);
    ffgl::ParameterEvent events[4];
    // The count goes in as the room available, 4, and comes back as the number of events written,
    // 0.
    ffgl::GetParameterEventsStruct eventRequest{4, events};
    EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterEvents, &eventRequest, instance)), 0u);
    EXPECT_EQ(eventRequest.numEvents, 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::GetInputStatus, 0, instance)), 1u);
    // There is one input, so index 0 has a status and index 1 fails.
    EXPECT_EQ(rawResult(host.call(ffgl::GetInputStatus, 1, instance)), kFailureResult);
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(host.beat(instance, bad, bad), kFailureResult) << "refused, not a crash";
    EXPECT_EQ(host.deinstantiate(instance), 0u);
}

TEST_F(ModuleTest, FramesRejectBadInput) {
    void* instance = host.instantiate(32, 16);
    ASSERT_NE(instance, nullptr);
    zoqtest::HostFrame frame;
    frame.create(32, 16, 32, 16, nullptr, 32, 16);
    zoqtest::enterHostDefaults(frame.outputFbo);

    EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, nullptr, instance)), kFailureResult);
    // Each entry breaks one field of an otherwise good frame, so a refusal can only be due to that
    // field. The lambdas capture nothing, which lets them be stored as plain function pointers.
    const struct {
        const char* what;
        void (*spoil)(zoqtest::HostFrame&);
    } cases[] = {
        {"no inputs", [](zoqtest::HostFrame& f) { f.record.inputTextureCount = 0; }},
        {"no input list", [](zoqtest::HostFrame& f) { f.record.inputTextures = nullptr; }},
        {"null input record", [](zoqtest::HostFrame& f) { f.inputs[0] = nullptr; }},
        {"texture name 0", [](zoqtest::HostFrame& f) { f.input.handle = 0; }},
        {"hardware width 0", [](zoqtest::HostFrame& f) { f.input.hardwareWidth = 0; }},
        {"hardware height 0", [](zoqtest::HostFrame& f) { f.input.hardwareHeight = 0; }},
    };
    for (const auto& c : cases) {
        // Copying the frame also copies its pointers, which still lead to the original's input.
        // They are turned to the copy first, or the changes would not reach the record. This must
        // come before spoil(), because two of the cases set these same pointers to null. The copy
        // shares the GL names, so only the original is destroyed.
        zoqtest::HostFrame spoilt = frame;
        spoilt.inputs[0] = &spoilt.input;
        spoilt.record.inputTextures = spoilt.inputs;
        c.spoil(spoilt);
        EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &spoilt.record, instance)), kFailureResult) << c.what;
    }
    // A width of 0 is accepted here and refused by the next frame. The record is the unspoilt one,
    // so the size is the only reason to fail.
    EXPECT_EQ(host.resize(instance, 0, 16), 0u);
    EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), kFailureResult);
    // Checked once after all the refusals: a frame that fails must leave the host's GL state as it
    // found it.
    zoqtest::expectHostDefaults(frame.outputFbo);

    EXPECT_EQ(host.deinstantiate(instance), 0u);
    frame.destroy();
}

// The order in which an open-source host drives a plugin.
TEST_F(ModuleTest, RealHostCallSequence) {
    zoqtest::HostFrame frame;
    frame.create(32, 16, 32, 16, nullptr, 32, 16);
    zoqtest::RealHostAnswers answers;
    // 7 is the index of Mix in this plugin, followed by the host's time for each of the three
    // frames.
    zoqtest::driveLikeARealHost(host, frame, {7, {0.0, 0.1, 0.2}}, answers);
    frame.destroy();
    EXPECT_EQ(answers.capabilities, (std::vector<uint64_t>{1, 0, 1, 1}));
    // ASSERT, because the loop below reads answers.groups up to this count.
    ASSERT_EQ(answers.parameterCount, kParamCount);
    for (uint32_t index = 0; index < kParamCount; ++index) EXPECT_EQ(answers.groups[index], kParams[index].group);
    // An ordinary run logs nothing at all, not even a note.
    EXPECT_EQ(zoqtest::loggedTexts(), std::vector<std::string>{});
}

// GL entry points are loaded once per process, at the first instantiation;
// when that fails, it fails for good.
TEST_F(ModuleTest, InstantiationWithoutGlFailsForGood) {
    // Leaves the thread without a current context, so the first instantiation cannot load any GL
    // functions.
    gl().release();
    EXPECT_EQ(host.instantiate(16, 8), nullptr);
    // The context belongs to the whole test program, so it has to be current again for other tests
    // too. With it back, the second attempt shows that the first failure was remembered.
    ASSERT_TRUE(gl().makeCurrent());
    EXPECT_EQ(host.instantiate(16, 8), nullptr);
    EXPECT_EQ(rawResult(host.call(ffgl::GetNumParameters)), kParamCount) << "queries need no GL";
}

}  // namespace
