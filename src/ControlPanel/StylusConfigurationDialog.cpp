/*
 * Turns two timed tests and the live stylus buttons into LED records, motor records and two
 * pictures. Each test is a flag plus a stopwatch; testStep derives the current step from them, and
 * updateStylusOutputs compares it with the last one sent, so the timer can call it every tick
 * while the device hears only of changes. The switches take another path: a handler writes to the
 * model, then refreshStylusControls reads everything back from it. Hiding or closing the dialog
 * must go through stopStylusTests, since without the timer nothing else would send the records
 * that switch a running test off.
 */
#include "ControlPanel/StylusConfigurationDialog.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelModel.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstddef>
#include <cstring>

namespace {

// Entries 0 to 7 are indexed by the three button bits, and the digits in the names run from the
// lowest bit up: index 1 is "100", index 4 is "001" and index 6 is "011". Entries 8 and 9 are the
// two vibration sides. Changing the order breaks the index sums in updateStylusOutputs.
const char* const kTopPictures[StylusConfigurationDialog::kTopPictureCount] = {
    "Stylus-Top-Normal.png",       "Stylus-Top-Buttons-100.png", "Stylus-Top-Buttons-010.png",
    "Stylus-Top-Buttons-110.png",  "Stylus-Top-Buttons-001.png", "Stylus-Top-Buttons-101.png",
    "Stylus-Top-Buttons-011.png",  "Stylus-Top-Buttons-111.png", "Stylus-Top-Vibrate-Left.png",
    "Stylus-Top-Vibrate-Right.png"};
// Entries 1 to 3 match the LED steps, so an LED step is used as the index directly; entries 4 and
// 5 are haptics steps 1 and 2 plus 3.
const char* const kBottomPictures[StylusConfigurationDialog::kBottomPictureCount] = {
    "Stylus-Bottom-Normal.png",   "Stylus-Bottom-LED-Red.png",      "Stylus-Bottom-LED-Green.png",
    "Stylus-Bottom-LED-Blue.png", "Stylus-Bottom-Vibrate-Left.png", "Stylus-Bottom-Vibrate-Right.png"};

// In both tables entry 0 belongs to step 0, no test running; the steps of a running test count
// from 1.
const std::array<uint32_t, 3> kLedColours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
const std::array<uint32_t, 3> kMotorPatterns[3] = {{0, 0, 0}, {90, 30, 15}, {90, 10, 5}};

// The five pictures of a toggle: normal, disabled, focused, hovered, pressed.
const char* const kPictureStates[5] = {"Normal", "Disabled", "Focus", "Hover", "Selected"};

// The step of a test of `cycle` one-second steps, ending it after six
// seconds.
int testStep(bool& active, const kivora::Stopwatch& stopwatch, int cycle)
{
    if (!active)
        return 0;
    const int64_t t = stopwatch.elapsedMs();
    // The limit itself still belongs to the test: at 6000 ms it is on step 1 again, at 6001 ms it
    // ends. Clearing the flag here keeps later calls at 0 until a button starts the test anew.
    if (t > StylusConfigurationDialog::kTestLengthMs) {
        active = false;
        return 0;
    }
    // With a cycle of 3, 2500 ms gives 2 % 3 + 1 = 3, and 3000 ms wraps round to 3 % 3 + 1 = 1.
    return static_cast<int>((t / 1000) % cycle) + 1;
}

// Makes a picture toggle from five files that share a prefix and puts it in place of a placeholder
// of the layout. Gives null when the placeholder cannot be filled.
wxBitmapToggleButton* makeToggle(wxWindow* parent, const std::string& prefix, const char* placeholder,
                                 wxWindow* panel)
{
    wxBitmap pictures[5];
    for (int i = 0; i < 5; ++i)
        pictures[i] = wxBitmap(wxString::FromUTF8(prefix + kPictureStates[i] + ".png"), wxBITMAP_TYPE_PNG);
    auto* toggle = new wxBitmapToggleButton(parent, wxID_ANY, pictures[0], wxDefaultPosition, wxDefaultSize,
                                            wxBORDER_NONE, wxDefaultValidator, "check");
    toggle->SetBitmapDisabled(pictures[1]);
    toggle->SetBitmapFocus(pictures[2]);
    toggle->SetBitmapCurrent(pictures[3]);
    toggle->SetBitmapPressed(pictures[4]);
    toggle->SetBackgroundColour(*wxWHITE);
    // A toggle that was not attached would stay behind as a loose child of the dialog, so it is
    // destroyed before null is returned.
    if (!wxXmlResource::Get()->AttachUnknownControl(placeholder, toggle, panel)) {
        toggle->Destroy();
        return nullptr;
    }
    return toggle;
}

constexpr ComponentEntry kScreen = components::kStylusConfigurationDialog;

} // namespace

void registerStylusConfigurationScreen()
{
    ComponentRegistry::setDialogFactory(
        kScreen.kind, [](wxWindow* parent) { return std::make_unique<StylusConfigurationDialog>(parent); });
}

StylusConfigurationDialog::StylusConfigurationDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kScreen.titleImageName, kScreen.kind, kScreen.kind), m_timer(this),
      m_ledStopwatch(ControlPanelModel::getInstance().clock()),
      m_hapticsStopwatch(ControlPanelModel::getInstance().clock())
{
    Bind(wxEVT_SHOW, &StylusConfigurationDialog::onShow, this);
    Bind(wxEVT_CLOSE_WINDOW, &StylusConfigurationDialog::onClose, this);
    Bind(wxEVT_TIMER, &StylusConfigurationDialog::onTimer, this, m_timer.GetId());
}

StylusConfigurationDialog::~StylusConfigurationDialog()
{
    m_timer.Stop();
}

std::array<uint32_t, 3> StylusConfigurationDialog::ledColour(int step)
{
    return step >= 0 && step < 4 ? kLedColours[step] : kLedColours[0];
}

std::array<uint32_t, 3> StylusConfigurationDialog::motorPattern(int step)
{
    return step >= 0 && step < 3 ? kMotorPatterns[step] : kMotorPatterns[0];
}

std::string StylusConfigurationDialog::topPictureFile(int index)
{
    return index >= 0 && index < kTopPictureCount ? kTopPictures[index] : "";
}

std::string StylusConfigurationDialog::bottomPictureFile(int index)
{
    return index >= 0 && index < kBottomPictureCount ? kBottomPictures[index] : "";
}

uint32_t StylusConfigurationDialog::buttonBitsForHandedness(uint32_t bits, int handedness)
{
    switch (handedness) {
    case 0:
        // The first bit stays and the other two change places: 2 becomes 4, 4 becomes 2, and 3
        // becomes 1 | 4 = 5. Higher bits are dropped in both maps, so the result stays within 0 to
        // 7, the range of the button pictures.
        return ((bits & 1) | ((bits & 2) << 1) | ((bits & 4) >> 1)) & 7;
    case 1:
        return bits & 7;
    default:
        return 0;
    }
}

bool StylusConfigurationDialog::checkReadiness()
{
    const bool ready = m_readiness.check(kScreen.readinessLevel);
    if (ready)
        buildScreen();
    return ready;
}

void StylusConfigurationDialog::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error);
}

void StylusConfigurationDialog::buildScreen()
{
    // Without a layout the widget pointers stay null; the code that uses them later tests for
    // that.
    if (!wxXmlResource::Get()->LoadDialog(this, componentParent(), kScreen.layoutName))
        return;
    wxWindow* panel = FindWindow(XRCID("StylusConfigurationPanel"));
    if (!panel)
        panel = this;
    // Escape acts as the Back button and so takes the same path through onBack.
    SetEscapeId(XRCID("StylusConfigurationBackButton"));

    const std::string images = "Media/ControlPanel/Assets/Images/";
    m_handedness = makeToggle(this, images + "StylusConfiguration/Handedness-",
                              "StylusConfigurationHandednessToggleButton", panel);
    m_haptics =
        makeToggle(this, images + "Common/Switch-OnOff-", "StylusConfigurationHapticsToggleButton", panel);
    m_led = makeToggle(this, images + "Common/Switch-OnOff-", "StylusConfigurationLEDToggleButton", panel);
    // The cast gives null both for a missing control and for one of another type.
    m_save = dynamic_cast<wxButton*>(FindWindow(XRCID("StylusConfigurationSaveButton")));
    m_topImage = dynamic_cast<wxStaticBitmap*>(FindWindow(XRCID("StylusConfigurationStylusTopImage")));
    m_bottomImage = dynamic_cast<wxStaticBitmap*>(FindWindow(XRCID("StylusConfigurationStylusBottomImage")));

    // The attached toggles carry their placeholder's id.
    Bind(wxEVT_TOGGLEBUTTON, &StylusConfigurationDialog::onHandedness, this,
         XRCID("StylusConfigurationHandednessToggleButton"));
    Bind(wxEVT_TOGGLEBUTTON, &StylusConfigurationDialog::onHaptics, this,
         XRCID("StylusConfigurationHapticsToggleButton"));
    Bind(wxEVT_TOGGLEBUTTON, &StylusConfigurationDialog::onLed, this,
         XRCID("StylusConfigurationLEDToggleButton"));
    Bind(wxEVT_BUTTON, &StylusConfigurationDialog::onLedTest, this,
         XRCID("StylusConfigurationLEDTestButton"));
    Bind(wxEVT_BUTTON, &StylusConfigurationDialog::onHapticsTest, this,
         XRCID("StylusConfigurationHapticsTestButton"));
    Bind(wxEVT_BUTTON, &StylusConfigurationDialog::onSave, this, XRCID("StylusConfigurationSaveButton"));
    Bind(wxEVT_BUTTON, &StylusConfigurationDialog::onBack, this, XRCID("StylusConfigurationBackButton"));

    // The last picture indices start at 0, so updateStylusOutputs sees no change for picture 0 and
    // would not set it; the first pictures have to be set here.
    if (m_topImage)
        m_topImage->SetBitmap(topPicture(0));
    if (m_bottomImage)
        m_bottomImage->SetBitmap(bottomPicture(0));
    refreshStylusControls();
    Layout();
    Fit();
}

const wxBitmap& StylusConfigurationDialog::topPicture(int index)
{
    // Pictures are read from disk at first use and then kept. The index is not checked here, so
    // callers must stay within the array. A file that did not load leaves its bitmap not OK and is
    // tried again at the next call.
    wxBitmap& picture = m_topPictures[index];
    if (!picture.IsOk())
        picture = wxBitmap(wxString::FromUTF8(kPictureFolder + topPictureFile(index)), wxBITMAP_TYPE_PNG);
    return picture;
}

const wxBitmap& StylusConfigurationDialog::bottomPicture(int index)
{
    wxBitmap& picture = m_bottomPictures[index];
    if (!picture.IsOk())
        picture = wxBitmap(wxString::FromUTF8(kPictureFolder + bottomPictureFile(index)), wxBITMAP_TYPE_PNG);
    return picture;
}

int StylusConfigurationDialog::ledTestStep()
{
    // Three steps, one for each colour, so six seconds run through red, green and blue twice.
    return testStep(m_ledTestActive, m_ledStopwatch, 3);
}

int StylusConfigurationDialog::hapticsTestStep()
{
    // Two steps, left and right, changing every second.
    return testStep(m_hapticsTestActive, m_hapticsStopwatch, 2);
}

uint32_t StylusConfigurationDialog::stylusButtonBits() const
{
    uint32_t bits = 0;
    // Ties the literal 92 of the copy below to the layout of the record: if the field moves, the
    // build stops instead of the wrong bytes being read.
    static_assert(offsetof(SCStylusState, buttonBits) == 92, "the button bits sit at byte 92");
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(&m_readiness.stylusState) + 92, sizeof bits);
    // This asks the model with the flag set, whereas the handedness switch shows the value read
    // without it.
    return buttonBitsForHandedness(bits, ControlPanelModel::getInstance().getHandedness(true));
}

void StylusConfigurationDialog::updateStylusOutputs(bool pictures)
{
    const int ledStep = ledTestStep();
    const int hapticsStep = hapticsTestStep();
    // Called every 20 ms, but a running test changes step only once a second. The last step starts
    // at 0, so nothing is sent before the first test.
    if (ledStep != m_lastLedStep) {
        const std::array<uint32_t, 3> colour = ledColour(ledStep);
        // The first field is 1 while a test runs and 0 at step 0, where the colour is zero as
        // well; this record switches the LED off when a test ends.
        const SCStylusLedState led{{ledStep > 0 ? 1u : 0u, colour[0], colour[1], colour[2]}};
        ControlPanelModel::getInstance().systemClient().setStylusLedState(m_readiness.systemClient, &led, 0);
        m_lastLedStep = ledStep;
    }
    if (hapticsStep != m_lastHapticsStep) {
        const std::array<uint32_t, 3> pattern = motorPattern(hapticsStep);
        const SCStylusMotorState motor{{hapticsStep > 0 ? 1u : 0u, pattern[0], pattern[1], pattern[2]}};
        ControlPanelModel::getInstance().systemClient().setStylusMotorState(m_readiness.systemClient, &motor,
                                                                            0);
        m_lastHapticsStep = hapticsStep;
    }
    if (!pictures)
        return;
    const int led = ledTestStep();
    const int haptics = hapticsTestStep();
    // Vibration takes both pictures over: haptics step 1 gives top 8 and bottom 4, step 2 gives
    // top 9 and bottom 5. Otherwise the top picture follows the buttons and the bottom one the LED
    // step.
    const int top = haptics > 0 ? haptics + 7 : static_cast<int>(stylusButtonBits());
    const int bottom = haptics > 0 ? haptics + 3 : led;
    // Setting the bitmap only on a change spares a repaint at each tick.
    if (top != m_lastTopImage) {
        if (m_topImage)
            m_topImage->SetBitmap(topPicture(top));
        m_lastTopImage = top;
    }
    if (bottom != m_lastBottomImage) {
        if (m_bottomImage)
            m_bottomImage->SetBitmap(bottomPicture(bottom));
        m_lastBottomImage = bottom;
    }
}

void StylusConfigurationDialog::refreshStylusControls()
{
    showTitleImage();
    const ControlPanelModel& model = ControlPanelModel::getInstance();
    // SetValue on a wx toggle sends no toggle event, so this does not call the handlers that call
    // this method.
    if (m_handedness)
        m_handedness->SetValue(model.getHandedness() == 0);
    if (m_haptics)
        m_haptics->SetValue(model.getStylusHapticsEnabled());
    if (m_led)
        m_led->SetValue(model.getStylusLedEnabled());
    if (m_save)
        m_save->Enable(model.hasUnsavedSettings());
}

void StylusConfigurationDialog::stopStylusTests()
{
    // The flags go first, which makes both steps 0; the update then sends an off record for each
    // output whose last step was not 0. A second call, as when a close is followed by a hide,
    // sends nothing more.
    m_ledTestActive = false;
    m_hapticsTestActive = false;
    updateStylusOutputs(false);
}

void StylusConfigurationDialog::onShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        m_timer.Start(kTimerPeriodMs);
        refreshStylusControls();
        updateStylusOutputs(true);
    } else {
        m_timer.Stop();
        stopStylusTests();
    }
    event.Skip();
}

void StylusConfigurationDialog::onClose(wxCloseEvent& event)
{
    stopStylusTests();
    event.Skip();
}

void StylusConfigurationDialog::onTimer(wxTimerEvent&)
{
    if (!IsShownOnScreen())
        return;
    // The snapshot comes first, because the button picture is read from the state it refreshes.
    m_readiness.refreshSnapshot();
    updateStylusOutputs(true);
}

void StylusConfigurationDialog::onLedTest(wxCommandEvent&)
{
    m_ledTestActive = true;
    // The restart must come before the update: with the old time still above six seconds, testStep
    // would end the new test at once. Pressing the button during a test starts its six seconds
    // again.
    m_ledStopwatch.restart();
    updateStylusOutputs(true);
}

void StylusConfigurationDialog::onHapticsTest(wxCommandEvent&)
{
    m_hapticsTestActive = true;
    m_hapticsStopwatch.restart();
    updateStylusOutputs(true);
}

void StylusConfigurationDialog::onHandedness(wxCommandEvent& event)
{
    // Checked stands for handedness 0, the same mapping that refreshStylusControls uses in the
    // other direction.
    ControlPanelModel::getInstance().setHandedness(event.IsChecked() ? 0 : 1);
    refreshStylusControls();
}

void StylusConfigurationDialog::onHaptics(wxCommandEvent& event)
{
    ControlPanelModel::getInstance().setStylusHapticsEnabled(event.IsChecked());
    refreshStylusControls();
}

void StylusConfigurationDialog::onLed(wxCommandEvent& event)
{
    ControlPanelModel::getInstance().setStylusLedEnabled(event.IsChecked());
    refreshStylusControls();
}

void StylusConfigurationDialog::onSave(wxCommandEvent&)
{
    {
        // The inner block ends the busy cursor and enables the windows again before the controls
        // are refreshed, so the state of the Save button is set on a working dialog.
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        ControlPanelModel::getInstance().pushResidentSettingsToPersistentSettings();
    }
    refreshStylusControls();
}

void StylusConfigurationDialog::onBack(wxCommandEvent& event)
{
    discardAndClose(event);
}
