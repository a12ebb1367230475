// The tracker section: default targets, devices with plug-ins and targets,
// and what a save and a reload make of unusual entries.
#include <string>

#include <gtest/gtest.h>

#include "Internal/Settings/Settings.h"
#include "Internal/Settings/TrackerSettings.h"
#include "SettingsTestSupport.h"

using namespace kivora;
using Target = TrackerSettings::TrackerTargetInfo;
using Plugin = TrackerSettings::TrackerPluginInfo;
using Device = TrackerSettings::TrackerDeviceInfo;

namespace {

// Each test writes a small settings file, loads it through Settings and works on the
// TrackerSettings section it hands out. Changes are checked directly, or by saving and opening the
// same file again, so that a reload sees just what reached the disk. Where a reload would hide a
// detail, the saved file is parsed with tinyxml2 instead. The fixture holds one Settings at a
// time: opening again destroys the former one, so tests go on with the newer section pointer. The
// helpers below build a fully filled device and compare two devices field by field.
class TrackerSection : public settingstest::SettingsFixture {
protected:
    // Loads the user's file (written from xml when given) and returns its
    // tracker section.
    TrackerSettings* open(const char* xml = nullptr)
    {
        // Without xml the file stays as it is, which is how saveAndReopen reads back what save
        // just wrote.
        if (xml)
            write(userFile(), xml);
        m_settings = std::make_unique<Settings>(userFile().c_str());
        // The result is not checked, because some tests need the section even when its element is
        // missing from the file.
        m_settings->load();
        // The cast is unchecked; a null from getSettings stays null, so tests that care assert on
        // the pointer first.
        return static_cast<TrackerSettings*>(m_settings->getSettings(kTrackerSettings));
    }
    TrackerSettings* saveAndReopen(TrackerSettings* tracker)
    {
        EXPECT_TRUE(tracker->save());
        return open();
    }
    std::unique_ptr<Settings> m_settings;
};

// The base shifts just the position, so base 1 gives (1, 2, 3) and base 10 gives (10, 11, 12).
// Devices of the same name can thus still be told apart.
Device makeDevice(const char* name, float base)
{
    Device device;
    device.setName(name);
    const float position[3] = {base, base + 1, base + 2};
    // A quarter turn about z. The matrix differs from its transpose, so rows and columns swapped
    // on one side of a round trip would show up in the comparison.
    const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    device.setPosition(position);
    device.setRotation(rotation);
    Plugin win32;
    win32.setPlatform(TrackerSettings::kPlatformWin32);
    win32.setDebugName("plug32_D.dll");
    win32.setReleaseName("plug32.dll");
    device.setPlugin(win32);
    Plugin win64;
    win64.setPlatform(TrackerSettings::kPlatformWin64);
    win64.setDebugName("plug64_D.dll");
    win64.setReleaseName("plug64.dll");
    device.setPlugin(win64);
    Target target;
    target.setName("glasses");
    target.setId(7);
    target.setType(TrackerSettings::kTargetHead);
    // 0.001 has no exact binary form, so this value also tests how well floats survive being
    // written as text.
    const float targetPosition[3] = {0.5f, -0.25f, 1e-3f};
    target.setPosition(targetPosition);
    device.addTarget(target);
    // This target gets no position, so a round trip also covers a placement left at its default.
    Target stylus;
    stylus.setName("stylus");
    stylus.setId(8);
    stylus.setType(TrackerSettings::kTargetPrimary);
    device.addTarget(stylus);
    return device;
}

// Position and rotation are compared together through the 4x4 transform. The device name of a
// target is not compared.
void expectSameDevice(const Device& a, const Device& b)
{
    EXPECT_STREQ(a.getName(), b.getName());
    float ta[16], tb[16];
    a.getTransform(ta);
    b.getTransform(tb);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(ta[i], tb[i]) << i;
    // The slots are fixed by platform: index 0 holds the Win32 entry and index 1 the Win64 entry,
    // whatever the order they were set in.
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(a.getPlugin(p).getPlatform(), b.getPlugin(p).getPlatform());
        EXPECT_STREQ(a.getPlugin(p).getDebugName(), b.getPlugin(p).getDebugName());
        EXPECT_STREQ(a.getPlugin(p).getReleaseName(), b.getPlugin(p).getReleaseName());
    }
    // Stops this helper when the counts differ, so the loop never indexes past the end of b. The
    // calling test itself carries on after such a failure.
    ASSERT_EQ(a.getTargetCount(), b.getTargetCount());
    for (int i = 0; i < a.getTargetCount(); ++i) {
        EXPECT_STREQ(a.getTarget(i).getName(), b.getTarget(i).getName());
        EXPECT_EQ(a.getTarget(i).getId(), b.getTarget(i).getId());
        EXPECT_EQ(a.getTarget(i).getType(), b.getTarget(i).getType());
        a.getTarget(i).getTransform(ta);
        b.getTarget(i).getTransform(tb);
        for (int k = 0; k < 16; ++k)
            EXPECT_FLOAT_EQ(ta[k], tb[k]);
    }
}

TEST_F(TrackerSection, RoundTrip)
{
    TrackerSettings* tracker = open("<Settings/>");
    ASSERT_NE(tracker, nullptr);
    tracker->setTrackingServerHidden(true);
    EXPECT_FALSE(tracker->isDirty()) << "the hidden flag does not mark the object changed";
    Target head;
    head.setName("glasses");
    head.setDeviceName("station");
    head.setType(TrackerSettings::kTargetHead);
    tracker->setDefaultTarget(TrackerSettings::kTargetHead, head);
    Target secondary;
    secondary.setName("wand");
    secondary.setDeviceName("other");
    secondary.setType(TrackerSettings::kTargetSecondary);
    tracker->setDefaultTarget(TrackerSettings::kTargetSecondary, secondary);
    // Default targets, like the hidden flag, leave the object unchanged in the eyes of isDirty;
    // adding a device is what turns it on.
    EXPECT_FALSE(tracker->isDirty());
    ASSERT_TRUE(tracker->addDevice(makeDevice("station", 1)));
    ASSERT_TRUE(tracker->addDevice(makeDevice("other", 10)));
    EXPECT_TRUE(tracker->isDirty());

    TrackerSettings* back = saveAndReopen(tracker);
    EXPECT_TRUE(back->getTrackingServerHidden());
    Target out;
    ASSERT_TRUE(back->getDefaultTarget(TrackerSettings::kTargetHead, out));
    EXPECT_STREQ(out.getName(), "glasses");
    EXPECT_STREQ(out.getDeviceName(), "station");
    // Just head and secondary were set, so primary must come back as absent and not as an empty
    // target.
    EXPECT_FALSE(back->getDefaultTarget(TrackerSettings::kTargetPrimary, out));
    ASSERT_TRUE(back->getDefaultTarget(TrackerSettings::kTargetSecondary, out));
    EXPECT_STREQ(out.getName(), "wand");
    ASSERT_EQ(back->getDeviceCount(), 2);
    Device device;
    ASSERT_TRUE(back->getDevice("other", device));
    expectSameDevice(device, makeDevice("other", 10));
    // "station" was added first, so finding it at index 0 shows that the order of devices survives
    // the file.
    ASSERT_TRUE(back->getDevice(0, device));
    expectSameDevice(device, makeDevice("station", 1));
    EXPECT_FALSE(back->isDirty());
}

TEST_F(TrackerSection, DefaultTargetEntries)
{
    TrackerSettings* tracker = open(R"(<Settings><Hardware><Tracker>
      <Default>
        <Target type="head" name="lower" device_name="d"/>
        <Target type="PRIMARY" name="first" device_name="d1"/>
        <Target type="PRIMARY" name="second" device_name="d2"/>
        <Target name="untyped" device_name="d"/>
        <Target type="SECONDARY" name="no device"/>
      </Default>
    </Tracker></Hardware></Settings>)");
    Target out;
    EXPECT_FALSE(tracker->getDefaultTarget(TrackerSettings::kTargetHead, out)) << "type names are case-sensitive";
    ASSERT_TRUE(tracker->getDefaultTarget(TrackerSettings::kTargetPrimary, out));
    EXPECT_STREQ(out.getName(), "second") << "a later entry of the same type wins";
    EXPECT_STREQ(out.getDeviceName(), "d2");
    // An entry without device_name is accepted on load and reads as an empty string, although a
    // save leaves it out.
    ASSERT_TRUE(tracker->getDefaultTarget(TrackerSettings::kTargetSecondary, out));
    EXPECT_STREQ(out.getDeviceName(), "");
    // A number that is no target type is answered with false.
    EXPECT_FALSE(tracker->getDefaultTarget(3, out));

    // A default target without a device name is not written.
    TrackerSettings* back = saveAndReopen(tracker);
    EXPECT_TRUE(back->getDefaultTarget(TrackerSettings::kTargetPrimary, out));
    EXPECT_FALSE(back->getDefaultTarget(TrackerSettings::kTargetSecondary, out));
}

TEST_F(TrackerSection, PluginEntries)
{
    TrackerSettings* tracker = open(R"(<Settings><Hardware><Tracker><Devices>
      <Device name="one"><Plugin platform="Win64" debug_name="a_D" release_name="a"/></Device>
      <Device name="unknown">
        <Plugin platform="Linux" debug_name="x" release_name="x"/>
        <Plugin platform="win32" debug_name="y" release_name="y"/>
      </Device>
      <Device name="twice">
        <Plugin platform="Win32" debug_name="old" release_name="old"/>
        <Plugin platform="Win32" debug_name="new_D" release_name="new"/>
      </Device>
    </Devices></Tracker></Hardware></Settings>)");
    ASSERT_EQ(tracker->getDeviceCount(), 3);
    Device device;
    ASSERT_TRUE(tracker->getDevice("one", device));
    // The lone Win64 entry goes to slot 1 although it comes first in the file; slot 0 keeps
    // platform -1, the mark of an unset entry.
    EXPECT_EQ(device.getPlugin(0).getPlatform(), -1);
    EXPECT_STREQ(device.getPlugin(1).getReleaseName(), "a");
#ifdef NDEBUG
    // The name follows the build: the release name with NDEBUG defined, the debug name otherwise.
    // Slot 0 is empty here, so the name comes from the Win64 slot.
    EXPECT_STREQ(device.getPluginName(), "a");
#else
    EXPECT_STREQ(device.getPluginName(), "a_D");
#endif
    ASSERT_TRUE(tracker->getDevice("unknown", device));
    EXPECT_EQ(device.getPlugin(0).getPlatform(), -1) << "entries of unknown platforms are dropped";
    // Platform names are case-sensitive too: "win32" fills neither slot.
    EXPECT_EQ(device.getPlugin(1).getPlatform(), -1);
    EXPECT_STREQ(device.getPlugin(0).getDebugName(), "");
    ASSERT_TRUE(tracker->getDevice("twice", device));
    // Both entries map to slot 0, and the later one overwrites the earlier.
    EXPECT_STREQ(device.getPlugin(0).getDebugName(), "new_D");

    ASSERT_TRUE(tracker->save());
    // The file is parsed directly because a reload drops entries without a platform and would not
    // show that they were written.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* one =
        doc.FirstChildElement("Settings")->FirstChildElement("Hardware")->FirstChildElement("Tracker")
            ->FirstChildElement("Devices")->FirstChildElement("Device");
    const tinyxml2::XMLElement* first = one->FirstChildElement("Plugin");
    ASSERT_NE(first, nullptr);
    // An unset slot is still written, with empty attributes. Attribute returns null for a missing
    // one, which would fail this comparison, so the attribute must be present and empty.
    EXPECT_STREQ(first->Attribute("platform"), "");
    EXPECT_STREQ(first->Attribute("debug_name"), "");
    const tinyxml2::XMLElement* second = first->NextSiblingElement("Plugin");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Attribute("platform"), "Win64");
    EXPECT_EQ(second->NextSiblingElement("Plugin"), nullptr) << "exactly two Plugin elements";

    TrackerSettings* back = open();
    ASSERT_TRUE(back->getDevice("one", device));
    // The empty element written for slot 0 must load as unset again, not as a plug-in with an
    // empty name.
    EXPECT_EQ(device.getPlugin(0).getPlatform(), -1);
    EXPECT_EQ(device.getPlugin(1).getPlatform(), 1);
    EXPECT_STREQ(device.getPlugin(1).getDebugName(), "a_D");
}

TEST_F(TrackerSection, DeviceTargetsAndPlacement)
{
    TrackerSettings* tracker = open(R"(<Settings><Hardware><Tracker><Devices>
      <Device name="d">
        <Position x="1" z="bad"/>
        <Rotation m00="2" m11="x"/>
        <Target name="bare"/>
        <Target name="typed" id="4" type="SECONDARY"><Position x="1" y="2" z="3"/></Target>
        <Target name="odd" id="5.9" type="Head"/>
      </Device>
      <Device/>
    </Devices></Tracker></Hardware></Settings>)");
    ASSERT_EQ(tracker->getDeviceCount(), 2);
    Device device;
    ASSERT_TRUE(tracker->getDevice(0, device));
    float t[16];
    device.getTransform(t);
    // Row by row, with the translation at indices 3, 7 and 11. The missing y and the unreadable z
    // give 0, so the position is (1, 0, 0). In the rotation m00 is 2, while the unreadable m11 and
    // the absent entries keep their identity values.
    const float expected[16] = {2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(t[i], expected[i]) << i;
    ASSERT_EQ(device.getTargetCount(), 3);
    EXPECT_EQ(device.getTarget(0).getId(), 0) << "a target without id loads with id 0";
    EXPECT_EQ(device.getTarget(0).getType(), -1);
    EXPECT_EQ(device.getTarget(1).getId(), 4);
    EXPECT_EQ(device.getTarget(1).getType(), TrackerSettings::kTargetSecondary);
    device.getTarget(1).getTransform(t);
    EXPECT_FLOAT_EQ(t[3], 1);
    EXPECT_FLOAT_EQ(t[7], 2);
    EXPECT_FLOAT_EQ(t[11], 3);
    EXPECT_FLOAT_EQ(t[0], 1);
    // The id "5.9" is cut to 5, not rounded to 6.
    EXPECT_EQ(device.getTarget(2).getId(), 5);
    // "Head" is not "HEAD", so the type stays unset, but the target itself is kept.
    EXPECT_EQ(device.getTarget(2).getType(), -1);
    // A device element without any attributes still counts as a device.
    ASSERT_TRUE(tracker->getDevice(1, device));
    EXPECT_STREQ(device.getName(), "");

    ASSERT_TRUE(tracker->save());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* bare = doc.FirstChildElement("Settings")
                                           ->FirstChildElement("Hardware")
                                           ->FirstChildElement("Tracker")
                                           ->FirstChildElement("Devices")
                                           ->FirstChildElement("Device")
                                           ->FirstChildElement("Target");
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->Attribute("type"), "") << "a target without type saves an empty type";
    // The id 0 given on load is written out, so a target that had no id in the file has one after
    // a save.
    EXPECT_STREQ(bare->Attribute("id"), "0");

    // Loading twice gives each device once.
    ASSERT_TRUE(tracker->load());
    ASSERT_TRUE(tracker->load());
    EXPECT_EQ(tracker->getDeviceCount(), 2);
}

TEST_F(TrackerSection, DeviceListEditing)
{
    TrackerSettings* tracker = open("<Settings><Hardware><Tracker/></Hardware></Settings>");
    // An empty Tracker element is enough for a load to succeed; it fails when the element itself
    // is missing.
    ASSERT_TRUE(tracker->load());
    tracker->addDevice(makeDevice("a", 1));
    tracker->addDevice(makeDevice("b", 2));
    // Names need not be unique. The bases 1 and 3 tell the two devices named "a" apart later on.
    tracker->addDevice(makeDevice("a", 3));
    EXPECT_EQ(tracker->findDevice("a"), 0) << "the first of that name";
    EXPECT_EQ(tracker->findDevice("A"), -1);
    EXPECT_EQ(tracker->findDevice(nullptr), -1);
    // Saving clears the changed flag, so the checks below can show that failed lookups and
    // removals leave it off.
    ASSERT_TRUE(tracker->save());
    EXPECT_FALSE(tracker->isDirty());

    Device device;
    // With three devices, index 3 is the first one past the end.
    EXPECT_FALSE(tracker->getDevice(3, device));
    EXPECT_FALSE(tracker->getDevice(-1, device));
    EXPECT_FALSE(tracker->getDevice("c", device));
    EXPECT_FALSE(tracker->removeDevice("c"));
    EXPECT_FALSE(tracker->removeDevice(3));
    EXPECT_FALSE(tracker->isDirty());
    EXPECT_EQ(tracker->getDeviceCount(), 3);

    // Removes just the first "a": the list goes from a(1), b(2), a(3) to b(2), a(3).
    ASSERT_TRUE(tracker->removeDevice("a"));
    EXPECT_TRUE(tracker->isDirty());
    ASSERT_EQ(tracker->getDeviceCount(), 2);
    ASSERT_TRUE(tracker->getDevice(0, device));
    EXPECT_STREQ(device.getName(), "b");
    ASSERT_TRUE(tracker->removeDevice(0));
    ASSERT_TRUE(tracker->getDevice(0, device));
    float position[3];
    device.getPosition(position);
    // After "b" is removed by index, the device left must be the second "a", whose position starts
    // at its base of 3.
    EXPECT_FLOAT_EQ(position[0], 3);
}

TEST_F(TrackerSection, UpdateDeviceReplacesTheNamedDevice)
{
    TrackerSettings* tracker = open("<Settings/>");
    tracker->addDevice(makeDevice("a", 1));
    tracker->addDevice(makeDevice("b", 2));
    // Resets the changed flag, which the two addDevice calls turned on, so that it can tell the
    // failed update from the successful one.
    ASSERT_TRUE(tracker->save());

    Device replacement = makeDevice("b2", 20);
    // With no targets in the replacement, the comparison after the reload also shows that the old
    // device's targets are not merged in.
    replacement.clearTargets();
    EXPECT_FALSE(tracker->updateDevice("missing", replacement));
    EXPECT_FALSE(tracker->isDirty()) << "nothing changes for an unknown name";
    EXPECT_EQ(tracker->findDevice("b2"), -1);

    // The first argument finds the device by its old name; the replacement brings its own, so the
    // update also renames it.
    ASSERT_TRUE(tracker->updateDevice("b", replacement));
    EXPECT_TRUE(tracker->isDirty());
    EXPECT_EQ(tracker->findDevice("b"), -1);
    EXPECT_EQ(tracker->findDevice("b2"), 1) << "the device keeps its place";
    EXPECT_EQ(tracker->getDeviceCount(), 2);

    TrackerSettings* back = saveAndReopen(tracker);
    Device device;
    ASSERT_TRUE(back->getDevice("b2", device));
    expectSameDevice(device, replacement);
}

TEST_F(TrackerSection, SaveKeepsOtherChildrenOfTracker)
{
    TrackerSettings* tracker = open(R"(<Settings><Hardware><Tracker><Extra keep="1"/>
      <Default><Junk/></Default><Devices><Junk/></Devices></Tracker></Hardware></Settings>)");
    // Nothing was edited since the load, yet the save still rewrites the section.
    ASSERT_TRUE(tracker->save());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* element =
        doc.FirstChildElement("Settings")->FirstChildElement("Hardware")->FirstChildElement("Tracker");
    EXPECT_NE(element->FirstChildElement("Extra"), nullptr);
    // Default and Devices are rebuilt from the loaded data, so foreign children inside them
    // vanish, while those directly under Tracker stay. Both elements must exist even when empty,
    // since the result of the lookup is used at once.
    EXPECT_EQ(element->FirstChildElement("Default")->FirstChild(), nullptr);
    EXPECT_EQ(element->FirstChildElement("Devices")->FirstChild(), nullptr);
    // The loaded element had no such attribute; a save writes the flag even at its default.
    EXPECT_STREQ(element->Attribute("tracking_server_hidden"), "false");
}

TEST_F(TrackerSection, RecordDefaults)
{
    Target target;
    // A new target starts with id -1, unlike one loaded without an id, which gets 0.
    EXPECT_EQ(target.getId(), -1);
    EXPECT_EQ(target.getType(), -1);
    target.setName("n");
    // A null name is ignored and the former one kept.
    target.setName(nullptr);
    EXPECT_STREQ(target.getName(), "n");
    float t[16];
    target.getTransform(t);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(t[i], identity[i]);
    Device device;
    EXPECT_EQ(device.getTargetCount(), 0);
    EXPECT_EQ(device.getPlugin(0).getPlatform(), -1);
    Plugin unset;
    unset.setDebugName("x");
    // The platform chooses the slot, so an entry still at -1 has nowhere to go.
    device.setPlugin(unset);
    EXPECT_STREQ(device.getPlugin(0).getDebugName(), "") << "an entry without platform is not stored";
}

TEST_F(TrackerSection, MissingElementWarnsAndKeepsValues)
{
    TrackerSettings* tracker = open("<Settings><Hardware/></Settings>");
    ASSERT_NE(tracker, nullptr);
    EXPECT_TRUE(m_log.contains("Failed to load TrackerSettings."));
    tracker->addDevice(makeDevice("kept", 0));
    // A failed load leaves the device list alone, whereas a successful one replaces it.
    EXPECT_FALSE(tracker->load());
    EXPECT_EQ(tracker->getDeviceCount(), 1);

    // Without a settings object behind it, both load and save report failure through their result
    // and the log.
    TrackerSettings orphan(nullptr);
    EXPECT_FALSE(orphan.load());
    EXPECT_FALSE(orphan.save());
    EXPECT_TRUE(m_log.contains("Failed to save TrackerSettings."));
}

}  // namespace
