// The control panel's SDK-core loader: what is installed under the core's
// name decides the first status, the wrappers answer 2 while the entry is
// unbound, and the records reach the core with the core's field order.
#include "ControlPanelTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace kivora::controlpanel;

struct InstallCase {
    const char* name;
    std::function<void(const std::string& folder)> install;
    int first;  // sdkInitialize's status, the first time
    int second; // and the second time
    bool bound;
};

TEST(SdkCoreLoader, WhatIsInstalledDecidesTheStatusOfInitialize)
{
    const InstallCase cases[] = {
        {"nothing", [](const std::string&) {}, KVTW_ERROR_LIBRARY_NOT_FOUND, KVTW_ERROR_LIBRARY_NOT_FOUND,
         false},
        {"a text file under the name",
         [](const std::string& f) { kvtest::writeFile(f + "/" + cptest::sdkFileName(), "not a library"); },
         KVTW_ERROR_LIBRARY_NOT_FOUND, KVTW_ERROR_LIBRARY_NOT_FOUND, false},
        {"a core that any user may write",
         [](const std::string& f) {
             // The mode 0757 gives write permission to others, which is the one difference from
             // the case named "the core". The loader is expected to report such a file as not
             // found, not with a status of its own.
             const std::string path = cptest::install(KV_CP_FAKE_SDK, f, kSdkCoreLibraryName);
             ::chmod(path.c_str(), 0757);
         },
         KVTW_ERROR_LIBRARY_NOT_FOUND, KVTW_ERROR_LIBRARY_NOT_FOUND, false},
        {"a library without kvtwEntry",
         [](const std::string& f) { cptest::install(KV_CP_NO_ENTRY, f, kSdkCoreLibraryName); },
         KVTW_ERROR_ENTRY_NOT_FOUND, KVTW_ERROR_ENTRY_NOT_FOUND, false},
        {"the core", [](const std::string& f) { cptest::install(KV_CP_FAKE_SDK, f, kSdkCoreLibraryName); },
         KVTW_OK, KVTW_ERROR_ALREADY_INITIALIZED, true},
        {"the core under another letter case",
         [](const std::string& f) {
             // The file name is upper-cased as a whole, so this case passes only if the lookup in
             // the folder ignores letter case.
             std::string name = cptest::sdkFileName();
             for (char& c : name)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             std::filesystem::copy_file(KV_CP_FAKE_SDK, f + "/" + name);
         },
         KVTW_OK, KVTW_ERROR_ALREADY_INITIALIZED, true},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one installation from deciding the next result. The
        // folder is declared before the library object, so it is destroyed after it.
        kvtest::TempDir folder;
        c.install(folder.path());
        SdkCoreLibrary sdk(folder.path());
        KVTWContext* context = nullptr;
        EXPECT_EQ(sdk.initialize(&context), c.first);
        KVTWContext* again = nullptr;
        // A second call on a bound core is refused with the already-initialized status, and the
        // core leaves the output untouched on that path, which is why again must stay null. For
        // the failing cases the second call must repeat the first status.
        EXPECT_EQ(sdk.initialize(&again), c.second);
        EXPECT_EQ(sdk.isBound(), c.bound);
        EXPECT_EQ(context != nullptr, c.first == KVTW_OK);
        EXPECT_EQ(again, nullptr);
        if (c.bound) {
            // The context is ended only where one was made; in the other cases no core is bound to
            // receive the call.
            EXPECT_EQ(sdk.shutdown(context), KVTW_OK);
        }
    }
}

TEST(SdkCoreLoader, EveryOtherWrapperAnswersNotInitializedWhileTheEntryIsUnbound)
{
    kvtest::TempDir folder;
    cptest::install(KV_CP_NO_ENTRY, folder.path(), kSdkCoreLibraryName);
    SdkCoreLibrary sdk(folder.path());
    KVTWContext* context = nullptr;
    // This call makes the loader try the library and fail on the entry, so the wrappers below are
    // tested after a failed binding and not merely before the first attempt.
    ASSERT_EQ(sdk.initialize(&context), KVTW_ERROR_ENTRY_NOT_FOUND);
    // The sevens and the text are sentinels. A wrapper that wrote to its outputs before noticing
    // the missing entry would change them, and the checks after the loop would show it.
    int a = 7, b = 7;
    float rate = 7;
    char text[16] = "kept";
    KVTWObject* object = nullptr;
    const std::pair<const char*, std::function<int()>> wrappers[] = {
        {"shutdown", [&] { return sdk.shutdown(context); }},
        {"setTrackingEnabled", [&] { return sdk.setTrackingEnabled(context, false); }},
        {"refreshDisplays", [&] { return sdk.refreshDisplays(context); }},
        {"getNumDisplaysByType", [&] { return sdk.getNumDisplaysByType(context, 0, &a); }},
        {"findDisplayByType", [&] { return sdk.findDisplayByType(context, 1, 0, &object); }},
        {"getDisplayAttributeString", [&] { return sdk.getDisplayAttributeString(object, 7, text, 16); }},
        {"getDisplayPosition", [&] { return sdk.getDisplayPosition(object, &a, &b); }},
        {"getDisplayResolution", [&] { return sdk.getDisplayResolution(object, &a, &b); }},
        {"getDisplayRefreshRate", [&] { return sdk.getDisplayRefreshRate(object, &rate); }},
        {"createStereoBuffer", [&] { return sdk.createStereoBuffer(context, 0, nullptr, &object); }},
        {"destroyStereoBuffer", [&] { return sdk.destroyStereoBuffer(object); }},
        {"updateStereoBuffer", [&] { return sdk.updateStereoBuffer(object); }},
    };
    // Context and object are null in these calls, yet the expected status is still
    // not-initialized: the wrappers must test the binding before they judge any argument.
    for (const auto& [name, call] : wrappers)
        EXPECT_EQ(call(), KVTW_ERROR_NOT_INITIALIZED) << name;
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(rate, 7);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(object, nullptr);
}

// The fixture gives each test an initialized core with two displays, one of type 1 and one of type
// 0. Members are built in declaration order, so m_folder must stay above m_sdk, which takes its
// path, and it is also destroyed after it.
class WithCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = cptest::install(KV_CP_FAKE_SDK, m_folder.path(), kSdkCoreLibraryName);
        m_controls = std::make_unique<cptest::FakeSdkControls>(m_path);
        ASSERT_TRUE(m_controls->ok());
        // The list has to be set before initialize, which parses it. Each display has twelve
        // fields; the first is type 1 at position 1920, 0 with size 1920 by 1080, the second type
        // 0 at 0, 0 with size 1280 by 1024.
        m_controls->setDisplays(
            "1|Kivora Velmora 24|Mesa Adapter|KVR|2001|0000ABCD|DisplayPort|1920|0|1920|1080|"
            "119.88;0|Office Monitor|Mesa Adapter|DEL|A0B4|314C4A48|HDMI|0|0|1280|1024|60");
        ASSERT_EQ(m_sdk.initialize(&m_context), KVTW_OK);
        ASSERT_NE(m_context, nullptr);
        EXPECT_EQ(m_sdk.libraryPath(), std::filesystem::canonical(m_path).string());
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the context may still
        // be null. A test that shuts the core down itself must null m_context to avoid a second
        // shutdown here.
        if (m_context)
            m_sdk.shutdown(m_context);
    }

    kvtest::TempDir m_folder;
    std::string m_path;
    SdkCoreLibrary m_sdk{m_folder.path()};
    std::unique_ptr<cptest::FakeSdkControls> m_controls;
    KVTWContext* m_context = nullptr;
};

TEST_F(WithCore, RecordsCarryTheArgumentsInTheCoresFieldOrder)
{
    EXPECT_EQ(m_controls->lastReserved(), 1) << "the reserved argument is always 1";
    EXPECT_EQ(m_sdk.setTrackingEnabled(m_context, false), KVTW_OK);
    // The core's value starts at -1, so 0 proves that the call arrived and was not just the
    // initial state.
    EXPECT_EQ(m_controls->trackingEnabled(), 0);
    EXPECT_EQ(m_sdk.setTrackingEnabled(m_context, true), KVTW_OK);
    EXPECT_EQ(m_controls->trackingEnabled(), 1);
    // Refreshing rebuilds the display list and discards the old display handles, so the handles
    // used below are looked up only afterwards.
    EXPECT_EQ(m_sdk.refreshDisplays(m_context), KVTW_OK);

    int count = -1;
    EXPECT_EQ(m_sdk.getNumDisplaysByType(m_context, KVTW_DISPLAY_TYPE_GENERIC, &count), KVTW_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m_sdk.getNumDisplaysByType(m_context, KVTW_DISPLAY_TYPE_KIVORA, &count), KVTW_OK);
    EXPECT_EQ(count, 1);

    KVTWObject* stereo = nullptr;
    ASSERT_EQ(m_sdk.findDisplayByType(m_context, KVTW_DISPLAY_TYPE_KIVORA, 0, &stereo), KVTW_OK);
    KVTWObject* office = nullptr;
    ASSERT_EQ(m_sdk.findDisplayByType(m_context, KVTW_DISPLAY_TYPE_GENERIC, 0, &office), KVTW_OK);
    ASSERT_NE(stereo, nullptr);
    ASSERT_NE(office, nullptr);
    KVTWObject* none = nullptr;
    // Indexes count within one type. Only one display has type 1, so index 1 is past the end
    // although the list holds two displays.
    EXPECT_EQ(m_sdk.findDisplayByType(m_context, KVTW_DISPLAY_TYPE_KIVORA, 1, &none),
              KVTW_ERROR_DISPLAY_NOT_FOUND);

    struct Attribute {
        KVTWObject* display;
        int attribute;
        const char* text;
    };
    const Attribute attributes[] = {
        {stereo, KVTW_DISPLAY_ATTRIBUTE_ADAPTER_STRING, "Mesa Adapter"},
        {stereo, KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING, "Kivora Velmora 24"},
        {stereo, KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME, "KVR"},
        {stereo, KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, "2001"},
        {stereo, KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER, "0000ABCD"},
        {stereo, KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE, "DisplayPort"},
        {office, KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING, "Office Monitor"},
        {office, KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE, "HDMI"},
    };
    for (const Attribute& a : attributes) {
        char text[56] = {};
        EXPECT_EQ(m_sdk.getDisplayAttributeString(a.display, a.attribute, text, sizeof text), KVTW_OK);
        EXPECT_STREQ(text, a.text) << a.attribute;
    }
    // With size 4 the core copies three characters and the terminator, and truncation still counts
    // as success.
    char small[4] = {};
    EXPECT_EQ(
        m_sdk.getDisplayAttributeString(stereo, KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING, small, sizeof small),
        KVTW_OK);
    EXPECT_STREQ(small, "Kiv") << "the buffer size travels with the buffer";

    // Position is read from one display and resolution from the other. The first display's x and
    // width are both 1920, so it is y, 0 and not 1080, that shows the position was returned.
    int x = -1, y = -1, width = -1, height = -1;
    EXPECT_EQ(m_sdk.getDisplayPosition(stereo, &x, &y), KVTW_OK);
    EXPECT_EQ(m_sdk.getDisplayResolution(office, &width, &height), KVTW_OK);
    EXPECT_EQ(x, 1920);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    float rate = 0;
    EXPECT_EQ(m_sdk.getDisplayRefreshRate(stereo, &rate), KVTW_OK);
    EXPECT_FLOAT_EQ(rate, 119.88f);

    KVTWObject* buffer = nullptr;
    ASSERT_EQ(m_sdk.createStereoBuffer(m_context, KVTW_GRAPHICS_API_OPENGL, nullptr, &buffer), KVTW_OK);
    EXPECT_EQ(m_sdk.updateStereoBuffer(buffer), KVTW_OK);
    EXPECT_EQ(m_sdk.updateStereoBuffer(buffer), KVTW_OK);
    EXPECT_EQ(m_controls->stereoUpdates(), 2);
    EXPECT_EQ(m_sdk.destroyStereoBuffer(buffer), KVTW_OK);
    // The core looks the handle up by address in its object list, so the erased buffer is refused
    // without being dereferenced.
    EXPECT_EQ(m_sdk.updateStereoBuffer(buffer), KVTW_ERROR_INVALID_HANDLE) << "destroyed";
}

TEST_F(WithCore, HandlesTheCoreDoesNotKnowAreRefusedByTheCore)
{
    char text[56] = "kept";
    int x = 0, y = 0;
    float rate = 0;
    // The address of a local is non-null but was never handed out by the core, so it tests the
    // lookup and not just a null check.
    KVTWObject* bogus = reinterpret_cast<KVTWObject*>(&x);
    EXPECT_EQ(
        m_sdk.getDisplayAttributeString(nullptr, KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING, text, sizeof text),
        KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_sdk.getDisplayPosition(bogus, &x, &y), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_sdk.getDisplayRefreshRate(bogus, &rate), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_sdk.destroyStereoBuffer(nullptr), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_STREQ(text, "kept");
}

TEST_F(WithCore, ShutdownEndsTheContextAndTheLibraryStaysForTheNextInitialize)
{
    EXPECT_EQ(m_sdk.shutdown(m_context), KVTW_OK);
    m_context = nullptr;
    // The core itself answers here, since it has no context any more. An unbound wrapper would
    // give the same status, so the next line checks that the binding still exists.
    EXPECT_EQ(m_sdk.shutdown(nullptr), KVTW_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(m_sdk.isBound());
    // The file may go: the loaded library stays.
    std::filesystem::remove(m_path);
    ASSERT_EQ(m_sdk.initialize(&m_context), KVTW_OK);
    EXPECT_NE(m_context, nullptr);
    // One call comes from SetUp and one from this test. The counter belongs to the library's state
    // and survives shutdown, so the exact number also needs a freshly loaded library for each
    // test.
    EXPECT_EQ(m_controls->calls(KVTW_INITIALIZE), 2);
}

} // namespace
