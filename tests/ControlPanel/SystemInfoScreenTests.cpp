// The system information screen: its view model over the tree's XML (the
// golden tree without a server, and documents of the test's own), and the
// screen from the main menu over a ready fake server: the rows, the
// expanders, a refreshed model, Escape and Close, a vetoed close, and the
// export through the folder chooser with its three outcomes.
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/SystemInfoDataViewModel.h"
#include "ControlPanel/SystemInfoDialog.h"
#include "DialogBase/ChooserRunners.h"

#include "KvServerBase/LogBundle/LogBundle.h"
#include "KvVexalBase/IpcRecords.h"
#include "LogCapture.h"
#include "SystemScreenTestSupport.h"

#include <wx/dataview.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <tinyxml2.h>

namespace sstest {
namespace {

using namespace std::chrono_literals;

// Returns a cell as text. A cell the model leaves unset becomes "(null)", which keeps it apart
// from an empty string.
std::string text(const wxDataViewModel& model, const wxDataViewItem& item, unsigned int column)
{
    wxVariant value;
    model.GetValue(value, item, column);
    return value.IsNull() ? "(null)" : value.GetString().utf8_string();
}

// Walks the model from `item` down, checking each row against its element:
// both columns, the expander, the parent; returns the rows seen.
int expectRowsMatchTheTree(const SystemInfoDataViewModel& model, const wxDataViewItem& item,
                           const tinyxml2::XMLElement* element)
{
    // For the invalid item, which stands for the root, this gives the top-level rows, so the walk
    // can start there without a special case.
    wxDataViewItemArray children;
    const unsigned int count = model.GetChildren(item, children);
    EXPECT_EQ(count, children.size());
    int rows = 0;
    const tinyxml2::XMLElement* child = element->FirstChildElement();
    for (const wxDataViewItem& row : children) {
        EXPECT_NE(child, nullptr) << "more rows than elements below " << element->Name();
        // The expectation above only records the failure; the break keeps a surplus row from using
        // a null element.
        if (!child)
            break;
        // Compares addresses: a row must stand for this very element and not for one that merely
        // looks the same.
        EXPECT_EQ(SystemInfoDataViewModel::nodeOf(row), child);
        std::string name, value;
        // The expected texts come from the control panel model's own reading of the element, so
        // the view model has to agree with it in both columns.
        ControlPanelModel::getSystemInfoNodeAttributes(child, name, value);
        EXPECT_EQ(text(model, row, 0), name) << child->Name();
        EXPECT_EQ(text(model, row, 1), value) << child->Name();
        EXPECT_EQ(model.IsContainer(row), child->FirstChildElement() != nullptr) << child->Name();
        // For top-level rows the parent is the invalid item the walk was started with.
        EXPECT_EQ(model.GetParent(row), item) << child->Name();
        // One for the row itself plus those below it: two rows of which the first has three leaves
        // give (1 + 3) + (1 + 0) = 5.
        rows += 1 + expectRowsMatchTheTree(model, row, child);
        child = child->NextSiblingElement();
    }
    // When the rows run out, no element may be left over.
    EXPECT_EQ(child, nullptr) << "an element without a row below " << element->Name();
    return rows;
}

TEST(SystemInfoViewModel, TheGoldenTreeWithoutAServerHasExpandersExactlyOnElementsWithChildren)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((std::string(KV_CP_GOLDEN_DIR) + "/SystemInfoWithoutServer.xml").c_str()),
              tinyxml2::XML_SUCCESS);
    // The rows point into the document's elements, so the document must outlive the model;
    // declared first, it is destroyed last.
    SystemInfoDataViewModel model(doc);
    ASSERT_NE(model.root(), nullptr);
    EXPECT_EQ(model.GetColumnCount(), 2u);
    EXPECT_EQ(model.GetColumnType(0), "string");
    EXPECT_EQ(model.GetColumnType(1), "string");
    EXPECT_TRUE(model.IsContainer(wxDataViewItem())) << "the invalid item stands for root";
    // An empty tree would match trivially, so more than 10 rows are demanded as well.
    EXPECT_GT(expectRowsMatchTheTree(model, wxDataViewItem(), model.root()), 10);

    // The tracking groups without a server are leaves.
    const tinyxml2::XMLElement* tracking =
        model.root()->FirstChildElement("Kivora")->FirstChildElement("KivoraTracking");
    ASSERT_NE(tracking, nullptr);
    for (const char* group : {"Sensors", "Firmware"}) {
        const tinyxml2::XMLElement* e = tracking->FirstChildElement(group);
        ASSERT_NE(e, nullptr) << group;
        // Without children these groups must have no expander, which would open onto nothing.
        EXPECT_FALSE(model.IsContainer(SystemInfoDataViewModel::itemOf(e))) << group;
    }
    EXPECT_TRUE(model.IsContainer(SystemInfoDataViewModel::itemOf(tracking)));
}

TEST(SystemInfoViewModel, OddDocumentsAndItemsGiveNothing)
{
    struct Case {
        const char* name;
        const char* xml;
        std::vector<std::string> topNames; // column 0 of the top-level rows
    };
    // Only an element named root counts, and with two of them the last one is used. Rows are made
    // from child nodes, not just elements, so the comment in the last case takes up a row and has
    // nothing to show in it.
    const Case cases[] = {
        {"no root", "<other><a Name=\"A\" Value=\"1\"/></other>", {}},
        {"an empty document", "", {}},
        {"the last of two roots",
         "<root><a Name=\"first\"/></root><root><b Name=\"second\"/><c Name=\"third\"/></root>",
         {"second", "third"}},
        {"a comment among the rows: a row without values",
         "<root><a Name=\"A\" Value=\"1\"/><!--note--></root>",
         {"A", "(null)"}},
    };
    for (const Case& c : cases) {
        tinyxml2::XMLDocument doc;
        // The result is not checked on purpose of the case list: the empty text fails to parse,
        // and the model must still be usable with no rows.
        doc.Parse(c.xml);
        SystemInfoDataViewModel model(doc);
        wxDataViewItemArray top;
        model.GetChildren(wxDataViewItem(), top);
        std::vector<std::string> names;
        for (const wxDataViewItem& item : top) {
            names.push_back(text(model, item, 0));
            EXPECT_FALSE(model.GetParent(item).IsOk()) << c.name;
            // Columns are counted from 0, so 2 is one past the last.
            EXPECT_EQ(text(model, item, 2), "(null)") << c.name << ": no third column";
        }
        EXPECT_EQ(names, c.topNames) << c.name;
        EXPECT_EQ(text(model, wxDataViewItem(), 0), "(null)") << c.name;
        // The model is read-only: writing is refused both for a real row and, where there are
        // none, for the invalid item.
        EXPECT_FALSE(model.SetValue(wxVariant("x"), top.empty() ? wxDataViewItem() : top[0], 0)) << c.name;
    }
}

// ---- the screen -------------------------------------------------------------

class SystemInfoScreen : public ScreenTest {
protected:
    // A ready server that answers the bundle request: a bundle file in the
    // destination (bundleAnswer true) or a failure.
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The runner is shared by the whole process, so the previous one is kept for TearDown to
        // put back.
        m_previousRunner = kivora::folderChooserRunner();
        // Wraps the recorder's runner to note the chooser's window name as well, then lets the
        // recorder give the prepared answer.
        kivora::folderChooserRunner() = [this](kivora::FolderChooser& chooser) {
            chooserNames.push_back(chooser.GetName().utf8_string());
            return choosers.folderRunner()(chooser);
        };
        startFakeServer([this](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            // False means the message was not handled here; only the bundle request is answered by
            // this function.
            if (m.messageId != mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES)
                return false;
            const mvr::LogBundleRequest request = mvr::logBundleRequestFromPayload(m.payload);
            mvr::LogBundleResult result;
            // When no bundle is wanted the result keeps its starting values and goes out as the
            // failure reply.
            if (bundleAnswer) {
                result.completed = true;
                result.zipPath = request.destinationFolder + "/KivoraBundle.zip";
                // The file is really written, so the path named in the reply exists.
                kvtest::writeFile(result.zipPath, "bundle");
            }
            uint8_t payload[mvr::kLogBundlePayloadSize];
            mvr::writeLogBundleReplyPayload(result, payload);
            s.reply(socket, m, mvr::S2C_SAVE_LOGFILES_RESULT, payload, sizeof payload);
            return true;
        });
        // The server is started first, so the program finds it ready when it starts.
        ASSERT_TRUE(start());
    }
    void TearDown() override
    {
        // Put back before anything else is torn down, because the installed function refers to
        // this fixture and must not outlive it.
        kivora::folderChooserRunner() = m_previousRunner;
        ScreenTest::TearDown();
    }

    // Opens the screen and runs `script` in it.
    void open(std::function<void(SystemInfoDialog&)> script)
    {
        // Set from inside the script. Without it a screen that never appeared would skip all the
        // script's checks and the test would still pass.
        bool ran = false;
        // Registered before the button is pressed, because the screen is modal and the script has
        // to run while it is open. The script must also close the screen.
        onScreen("SystemInfoDialog", [&](wxDialog& dialog) {
            auto* screen = dynamic_cast<SystemInfoDialog*>(&dialog);
            ASSERT_NE(screen, nullptr);
            ran = true;
            script(*screen);
        });
        press("MainMenuSystemInformationButton");
        EXPECT_TRUE(ran) << "the screen was not shown; seen: " << shown.size();
    }

    // Sets the chooser's answer before the click, since the chooser opens during it. An empty
    // answer stands for Cancel.
    void exportTo(SystemInfoDialog& screen, std::vector<std::string> answer)
    {
        choosers.answers = {std::move(answer)};
        ASSERT_TRUE(kvtest::click(&screen, XRCID("SystemInfoExportButton")));
    }

    // Counts what has reached the server, so 0 shows that an export stopped before anything was
    // sent.
    size_t bundleRequests() { return fake->requests(mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES).size(); }

    kvtest::ChooserRecorder choosers;
    std::vector<std::string> chooserNames;
    // Read when a request arrives, so a test can change the server's answer between exports.
    bool bundleAnswer = true;
    kvtest::TempDir destination;

private:
    kivora::FolderChooserRunner m_previousRunner;
};

TEST_F(SystemInfoScreen, TheViewShowsTheTreeKivoraThenPcWithEveryRowsNameAndValue)
{
    open([&](SystemInfoDialog& screen) {
        wxDataViewCtrl* view = screen.view();
        ASSERT_NE(view, nullptr);
        // The view is made by the code, yet it must be found under the name that the layout
        // reserves for it.
        EXPECT_EQ(view, screen.FindWindow(XRCID("SystemInfoTreeCtrl"))) << "in the layout's place";
        EXPECT_TRUE(view->HasFlag(wxDV_HORIZ_RULES));
        ASSERT_EQ(view->GetColumnCount(), 2u);
        // The control sizes its columns once it is laid out.
        EXPECT_TRUE(kvtest::pumpUntil([&] { return view->GetColumn(1)->GetWidth() > 0; }, 5s));
        for (unsigned int i = 0; i < 2; ++i) {
            const wxDataViewColumn* column = view->GetColumn(i);
            EXPECT_EQ(column->GetModelColumn(), i);
            // The last column takes what the control has left.
            if (i == 0)
                EXPECT_EQ(column->GetWidth(), 200);
            else
                EXPECT_GE(column->GetWidth(), 400);
            EXPECT_EQ(column->GetMinWidth(), i == 0 ? 200 : 400);
            EXPECT_TRUE(column->IsResizeable());
            EXPECT_EQ(column->GetTitle(), "");
        }
        auto* model = dynamic_cast<SystemInfoDataViewModel*>(view->GetModel());
        // The control must use the very model the screen hands out, otherwise the checks below
        // would examine another one.
        ASSERT_EQ(model, screen.viewModel());
        ASSERT_NE(model, nullptr);
        const tinyxml2::XMLElement* root =
            ControlPanelModel::getInstance().systemInfo().FirstChildElement("root");
        // The rows come from the control panel model's live document, not from a copy: the root is
        // the same element.
        ASSERT_EQ(model->root(), root);

        wxDataViewItemArray top;
        model->GetChildren(wxDataViewItem(), top);
        // Fatal, because the lines below index both rows.
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(text(*model, top[0], 0), "Kivora");
        EXPECT_EQ(text(*model, top[1], 0), "PC");
        expectRowsMatchTheTree(*model, wxDataViewItem(), root);

        // A refreshed model keeps the control's rows: PC still expands.
        model->Cleared();
        kvtest::pumpOnce();
        // top[1] can still be used after the refresh because it refers to an element of the
        // document, and the document did not change.
        view->Expand(top[1]);
        EXPECT_TRUE(view->IsExpanded(top[1]));
        EXPECT_EQ(view->GetColumnCount(), 2u);

        kvtest::picture(&screen, "SystemInfoDialog");
        kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
    });
    EXPECT_EQ(shown, std::vector<std::string>{"SystemInfoDialog"}) << "no alert";
}

TEST_F(SystemInfoScreen, EscapeClosesLikeTheCloseButton)
{
    // First with the Escape key, then with the button; both must end the modal state in the same
    // way.
    for (const bool escape : {true, false}) {
        wxWeakRef<wxDialog> dialog;
        open([&](SystemInfoDialog& screen) {
            dialog = &screen;
            // This id is what makes the dialog treat Escape as a press of the Close button.
            EXPECT_EQ(screen.GetEscapeId(), XRCID("SystemInfoCloseButton"));
            if (escape)
                kvtest::key(&screen, WXK_ESCAPE);
            else
                kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
            EXPECT_TRUE(kvtest::pumpUntil([&] { return !screen.IsModal(); }, 5s))
                << (escape ? "Escape" : "Close");
        });
        EXPECT_TRUE(alerts.empty());
    }
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(SystemInfoScreen, AVetoedCloseIsLoggedAndTheDialogStaysOpen)
{
    kvtest::LogCapture log(true);
    open([&](SystemInfoDialog& screen) {
        // Kept in a variable because Unbind finds the handler by the same function object; a
        // second, identical lambda would not match.
        auto veto = [](wxCloseEvent& event) { event.Veto(); };
        screen.Bind(wxEVT_CLOSE_WINDOW, veto);
        kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
        EXPECT_TRUE(log.waitFor("Error closing System Information dialog."));
        kvtest::pumpOnce();
        EXPECT_TRUE(screen.IsModal()) << "still open";
        // Without this the next click would be vetoed too and the modal screen would never end.
        screen.Unbind(wxEVT_CLOSE_WINDOW, veto);
        kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
    });
    const std::vector<kvtest::LogCapture::Record> lines =
        log.find("Error closing System Information dialog.");
    // Exactly one line: the vetoed close is logged and the successful one after it is not.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].developer, 0);
    EXPECT_EQ(lines[0].function, "SystemInfoDialog::closeOnButtonClick");
    EXPECT_EQ(lines[0].message, "Error closing System Information dialog.");
}

TEST_F(SystemInfoScreen, ACancelledChooserExportsNothing)
{
    open([&](SystemInfoDialog& screen) {
        exportTo(screen, {});
        kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
    });
    ASSERT_EQ(choosers.asked.size(), 1u);
    EXPECT_EQ(choosers.asked[0].message, "Kivora");
    EXPECT_EQ(choosers.asked[0].path, wxGetHomeDir().utf8_string());
    // Four style bits are looked at and three are expected, so the chooser must be without a close
    // box.
    EXPECT_EQ(choosers.asked[0].style & (wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxCLOSE_BOX),
              wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
    EXPECT_EQ(chooserNames, std::vector<std::string>{"wxDirCtrl"});
    EXPECT_TRUE(alerts.empty());
    // After Cancel nothing is sent to the server, and the user sees no alert either.
    EXPECT_EQ(bundleRequests(), 0u);
}

TEST_F(SystemInfoScreen, TheExportsOutcomeIsTheAlertAndTheScreenStaysOpen)
{
    const std::string failureLink =
        kivora::controlpanel::supportSearchPrefix() + "control+panel+system+information+export+failure";
    struct Case {
        const char* name;
        // What the fake server will answer if it is asked.
        bool bundled;
        std::string folder;
        int alert;
        std::vector<std::string> buttons;
        std::string help;
        // Bundle requests that must reach the server; 0 means the export failed before sending.
        size_t requests;
    };
    // The third folder has 261 characters, one slash and 260 letters. It is refused before any
    // request is made, so the server's willingness to answer does not matter and the user gets the
    // same alert as for a failed bundle.
    const Case cases[] = {
        {"a bundle", true, destination.path(), GenericSuccess, {"CommonAlertConfirmButton"}, "", 1},
        {"a failed bundle",
         false,
         destination.path(),
         GenericFailure,
         {"CommonAlertCancelButton", "CommonAlertHelpButton"},
         failureLink,
         1},
        {"a folder too long for the request",
         true,
         "/" + std::string(260, 'f'),
         GenericFailure,
         {"CommonAlertCancelButton", "CommonAlertHelpButton"},
         failureLink,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // The server and the alert list are shared by the cases, so both are emptied to let each
        // case count from zero.
        fake->clearRequests();
        bundleAnswer = c.bundled;
        open([&](SystemInfoDialog& screen) {
            exportTo(screen, {c.folder});
            // By now the alert has come and gone, and the screen beneath it must still be running.
            EXPECT_TRUE(screen.IsModal()) << "the screen stays open";
            kvtest::click(&screen, XRCID("SystemInfoCloseButton"));
        });
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, c.alert);
        EXPECT_EQ(alerts[0].buttons, c.buttons);
        EXPECT_EQ(alerts[0].help, c.help);
        EXPECT_EQ(bundleRequests(), c.requests);
    }
    EXPECT_EQ(cases[2].folder.size(), 261u);
}

} // namespace
} // namespace sstest

namespace sstest {
namespace {

// Without a tracking server the two screens that need one show the usual
// readiness alert instead, over the main menu.
class ScreensWithoutAServer : public ScreenTest {};

TEST_F(ScreensWithoutAServer, ShowTheServerConnectionAlertInsteadOfTheScreen)
{
    // No fake server is started before the program here, unlike in the fixture above.
    ASSERT_TRUE(start());
    for (const char* button : {"MainMenuSystemInformationButton", "MainMenuRestartKivoraDeviceButton"}) {
        SCOPED_TRACE(button);
        // Both lists are emptied for each button, because the checks compare them as a whole.
        alerts.clear();
        shown.clear();
        press(button);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(shown, std::vector<std::string>{"CommonAlertDialog"}) << "the screen itself is not shown";
        EXPECT_EQ(alerts[0].kind, ServerConnectionFailure);
        EXPECT_EQ(alerts[0].buttons,
                  (std::vector<std::string>{"CommonAlertCancelButton", "CommonAlertHelpButton"}));
        EXPECT_EQ(alerts[0].help,
                  kivora::controlpanel::supportSearchPrefix() + "control+panel+server+connection+failure");
        // With no screen opened, the alert belongs to the main frame.
        EXPECT_EQ(alerts[0].parent, frame);
    }
}

} // namespace
} // namespace sstest
