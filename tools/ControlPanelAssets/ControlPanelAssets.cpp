// Draws the control panel's pictures into a Media folder: the localised
// title labels of the twelve main-menu entries (one folder per language),
// the main-menu icons, the program icon "Icons/Kivora.ico" (16, 32, 48
// and 256 pixels), the alert messages, the logo of the stereo test scenes,
// the pictures of the tracking tests and the language buttons. Every
// picture of the alerts and the tracking tests lies on a solid colour of
// its own (the corners and the centre keep it), so that a test tells them
// apart by one pixel. The pictures are data that the repository keeps; run
// this after changing a label, under a display (xvfb-run) and with fonts
// for every language installed (DejaVu for the Latin and Arabic labels,
// WenQuanYi Micro Hei for the Chinese and Japanese ones):
//     xvfb-run -a KvControlPanelAssets src/ControlPanel/Media
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const wxColour kBackground(0x1E, 0x26, 0x30);

struct Entry {
    const char* file;
    const char* glyph;
    wxColour colour;
    const char* labels[5]; // en, es, ar, zh, ja
};

const char* const kLanguages[5] = {"en", "es", "ar", "zh", "ja"};

const Entry kEntries[] = {
    {"FirmwareUpdater",
     "\u2B06",
     wxColour(0x2E, 0x86, 0xC1),
     {"Firmware Updater", "Actualizador de firmware", "تحديث البرنامج الثابت", "固件更新",
      "ファームウェア更新"}},
    {"StylusConfiguration",
     "\u270E",
     wxColour(0x8E, 0x44, 0xAD),
     {"Stylus Configuration", "Configuración del lápiz", "إعدادات القلم", "触控笔配置", "スタイラス設定"}},
    {"MouseStylusEmulation",
     "\u2196",
     wxColour(0x16, 0xA0, 0x85),
     {"Mouse Stylus Emulation", "Emulación de ratón", "محاكاة الفأرة بالقلم", "触控笔模拟鼠标",
      "マウスエミュレーション"}},
    {"StereoImagingTest",
     "3D",
     wxColour(0xD3, 0x54, 0x00),
     {"Stereo Imaging Test", "Prueba de imagen estéreo", "اختبار التصوير المجسم", "立体成像测试",
      "立体映像テスト"}},
    {"HeadTrackingTest",
     "\u263A",
     wxColour(0x27, 0xAE, 0x60),
     {"Head Tracking Test", "Prueba de seguimiento de cabeza", "اختبار تتبع الرأس", "头部追踪测试",
      "ヘッドトラッキングテスト"}},
    {"StylusTrackingTest",
     "\u270D",
     wxColour(0xC0, 0x39, 0x2B),
     {"Stylus Tracking Test", "Prueba de seguimiento del lápiz", "اختبار تتبع القلم", "触控笔追踪测试",
      "スタイラストラッキングテスト"}},
    {"SoftwareUpdater",
     "\u27F3",
     wxColour(0x29, 0x80, 0xB9),
     {"Software Updater", "Actualizador de software", "تحديث البرامج", "软件更新", "ソフトウェア更新"}},
    {"RestartKivoraDevice",
     "\u21BB",
     wxColour(0x7F, 0x8C, 0x8D),
     {"Restart Kivora Device", "Reiniciar dispositivo Kivora", "إعادة تشغيل جهاز Kivora", "重启 Kivora 设备",
      "Kivora デバイスの再起動"}},
    {"TrackingDiagnostics",
     "\u2699",
     wxColour(0xF3, 0x9C, 0x12),
     {"Tracking Diagnostics", "Diagnóstico de seguimiento", "تشخيص التتبع", "追踪诊断", "トラッキング診断"}},
    {"HelpAndSupport",
     "?",
     wxColour(0x34, 0x98, 0xDB),
     {"Help and Support", "Ayuda y soporte", "المساعدة والدعم", "帮助和支持", "ヘルプとサポート"}},
    {"SystemInformation",
     "i",
     wxColour(0x1A, 0xBC, 0x9C),
     {"System Information", "Información del sistema", "معلومات النظام", "系统信息", "システム情報"}},
    {"LanguageSelection",
     "Aa",
     wxColour(0x9B, 0x59, 0xB6),
     {"Language Selection", "Selección de idioma", "اختيار اللغة", "语言选择", "言語の選択"}},
};

struct Picture {
    const char* file;
    wxColour colour;
    const char* label;
};

// The alert messages, in the order of their AlertKind.
const Picture kAlerts[] = {
    {"ServerConnectionFailure", wxColour(0xC0, 0x39, 0x2B), "The tracking server cannot be reached."},
    {"DisplayConnectionFailure", wxColour(0xD3, 0x54, 0x00), "No Kivora display was found."},
    {"StylusReadinessFailure", wxColour(0x8E, 0x44, 0xAD), "The stylus is not ready."},
    {"TrackingReadinessFailure", wxColour(0x29, 0x80, 0xB9), "Tracking is not ready."},
    {"DiagnosticsReadinessFailure", wxColour(0xF3, 0x9C, 0x12), "Tracking diagnostics are not available."},
    {"TrackingTestIncomplete", wxColour(0x16, 0xA0, 0x85), "The tracking test was not completed."},
    {"GenericFailure", wxColour(0x7F, 0x8C, 0x8D), "The operation failed."},
    {"GenericSuccess", wxColour(0x27, 0xAE, 0x60), "The operation succeeded."},
};

// The tracking tests: the two pictures of each test, the three target
// states and the marker.
const Picture kTrackingTest[] = {
    {"Head-Eyeware-1", wxColour(0x3C, 0xC8, 0x50), "Look"},
    {"Head-Eyeware-2", wxColour(0xC8, 0x3C, 0xC8), "Look"},
    {"Hand-Stylus-1", wxColour(0xE6, 0xA0, 0x1E), "Point"},
    {"Hand-Stylus-2", wxColour(0x28, 0xA0, 0xE6), "Point"},
    {"Target-Inactive", wxColour(0x80, 0x80, 0x80), ""},
    {"Target-Unvisited", wxColour(0xE6, 0x28, 0x28), ""},
    {"Target-Visited", wxColour(0x1E, 0x5A, 0xE6), ""},
    {"Tracking-Marker", wxColour(0xFF, 0xF0, 0x00), ""},
};

// The logo the test scenes texture their cube with: a pale tint, so that a
// coloured face keeps its hue, and a dark label kept clear of the edges.
const Picture kLogo{"KivoraVertLogo", wxColour(0xBE, 0xF0, 0xBE), "KIVORA"};

bool makeFolder(const wxString& folder)
{
    return wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
}

// A label of at most two lines, white on the menu's background.
wxImage drawLabel(const wxString& text, const char* language)
{
    const int width = 220, height = 44;
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    const wxString face = std::string(language) == "zh" || std::string(language) == "ja"
                              ? "WenQuanYi Micro Hei"
                              : "DejaVu Sans";
    dc.SetTextForeground(*wxWHITE);
    std::vector<wxString> lines;
    // The largest size at which the text fits, on one line or broken at the
    // blank nearest the middle into two.
    for (int points = 12; points >= 7; --points) {
        dc.SetFont(wxFont(wxFontInfo(points).Bold().FaceName(face)));
        lines = {text};
        if (dc.GetTextExtent(text).GetWidth() > width - 8) {
            size_t best = wxString::npos;
            for (size_t i = 0; i < text.length(); ++i) {
                if (text[i] == ' ' &&
                    (best == wxString::npos || std::abs(int(i) - int(text.length() / 2)) <
                                                   std::abs(int(best) - int(text.length() / 2))))
                    best = i;
            }
            if (best != wxString::npos)
                lines = {text.substr(0, best), text.substr(best + 1)};
        }
        bool fits = true;
        for (const wxString& line : lines)
            fits = fits && dc.GetTextExtent(line).GetWidth() <= width - 8;
        if (fits)
            break;
    }
    int total = 0;
    for (const wxString& line : lines)
        total += dc.GetTextExtent(line).GetHeight();
    int y = (height - total) / 2;
    for (const wxString& line : lines) {
        const wxSize extent = dc.GetTextExtent(line);
        dc.DrawText(line, (width - extent.GetWidth()) / 2, y);
        y += extent.GetHeight();
    }
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

// A rounded tile of the entry's colour with its glyph, on the background.
wxImage drawIcon(const Entry& entry, int size)
{
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(entry.colour));
    const int margin = size / 16;
    dc.DrawRoundedRectangle(margin, margin, size - 2 * margin, size - 2 * margin, size / 6.0);
    wxFont font(wxFontInfo(std::max(6, size * 2 / 5)).Bold().FaceName("DejaVu Sans"));
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    const wxString glyph = wxString::FromUTF8(entry.glyph);
    const wxSize extent = dc.GetTextExtent(glyph);
    dc.DrawText(glyph, (size - extent.GetWidth()) / 2, (size - extent.GetHeight()) / 2);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

// A solid picture with its label in a band along the top, so the corners
// below it and the centre keep the colour.
wxImage drawPicture(const Picture& picture, int width, int height, const wxColour& text)
{
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(picture.colour));
    dc.Clear();
    const wxString label = wxString::FromUTF8(picture.label);
    if (!label.empty()) {
        dc.SetTextForeground(text);
        for (int points = 14; points >= 6; --points) {
            dc.SetFont(wxFont(wxFontInfo(points).Bold().FaceName("DejaVu Sans")));
            if (dc.GetTextExtent(label).GetWidth() <= width - 16 &&
                dc.GetTextExtent(label).GetHeight() <= height / 4)
                break;
        }
        const wxSize extent = dc.GetTextExtent(label);
        dc.DrawText(label, (width - extent.GetWidth()) / 2, height / 16);
    }
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

bool savePicture(const Picture& picture, int width, int height, const wxColour& text, const wxString& folder)
{
    return drawPicture(picture, width, height, text)
        .SaveFile(folder + picture.file + ".png", wxBITMAP_TYPE_PNG);
}

// The logo: the label across the middle, the margins left pale.
wxImage drawLogo(int size)
{
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kLogo.colour));
    dc.Clear();
    dc.SetTextForeground(wxColour(0x20, 0x30, 0x20));
    dc.SetFont(wxFont(wxFontInfo(size / 10).Bold().FaceName("DejaVu Sans")));
    const wxString label = wxString::FromUTF8(kLogo.label);
    const wxSize extent = dc.GetTextExtent(label);
    dc.DrawText(label, (size - extent.GetWidth()) / 2, size / 4 - extent.GetHeight() / 2);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

// The language buttons: the language's own name, white on a tile of the
// language's colour (each its own, so that a test tells them apart).
struct LanguageButton {
    const char* code;
    const char* name;
    wxColour colour;
};

const LanguageButton kLanguageButtons[] = {
    {"en", "English", wxColour(0x1F, 0x5F, 0xBF)}, {"es", "Español", wxColour(0xC0, 0x30, 0x30)},
    {"ar", "العربية", wxColour(0x1E, 0x8C, 0x4A)}, {"zh", "中文", wxColour(0xD4, 0x8A, 0x10)},
    {"ja", "日本語", wxColour(0x80, 0x3A, 0xA8)},
};

wxImage drawLanguageButton(const LanguageButton& button)
{
    const int width = 140, height = 56;
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(button.colour));
    dc.Clear();
    const std::string code = button.code;
    const wxString face = code == "zh" || code == "ja" ? "WenQuanYi Micro Hei" : "DejaVu Sans";
    dc.SetFont(wxFont(wxFontInfo(13).Bold().FaceName(face)));
    dc.SetTextForeground(*wxWHITE);
    const wxString text = wxString::FromUTF8(button.name);
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (width - extent.GetWidth()) / 2, (height - extent.GetHeight()) / 2);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

// The program icon: a blue tile with a white "K".
wxImage drawProgramIcon(int size)
{
    Entry k{"Kivora", "K", wxColour(0x1F, 0x6F, 0xB2), {}};
    return drawIcon(k, size);
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

// One ICO file holding every image as a 32-bit device-independent bitmap
// (rows bottom-up, blue green red alpha) with its transparency mask.
bool writeIco(const std::string& path, const std::vector<wxImage>& images)
{
    std::vector<std::vector<uint8_t>> bodies;
    for (const wxImage& image : images) {
        const int w = image.GetWidth(), h = image.GetHeight();
        std::vector<uint8_t> b;
        put32(b, 40);
        put32(b, w);
        put32(b, h * 2);
        put16(b, 1);
        put16(b, 32);
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) {
                b.push_back(image.GetBlue(x, y));
                b.push_back(image.GetGreen(x, y));
                b.push_back(image.GetRed(x, y));
                b.push_back(0xFF);
            }
        }
        const int maskRow = ((w + 31) / 32) * 4;
        b.insert(b.end(), static_cast<size_t>(maskRow * h), 0); // all opaque
        bodies.push_back(std::move(b));
    }
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint16_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].GetWidth(), h = images[i].GetHeight();
        out.push_back(w >= 256 ? 0 : static_cast<uint8_t>(w));
        out.push_back(h >= 256 ? 0 : static_cast<uint8_t>(h));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<uint32_t>(bodies[i].size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(bodies[i].size());
    }
    for (const auto& b : bodies)
        out.insert(out.end(), b.begin(), b.end());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

class AssetsApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc != 2) {
            std::fprintf(stderr, "Usage: KvControlPanelAssets MEDIA_FOLDER\n");
            m_result = 2;
            return false;
        }
        wxInitAllImageHandlers();
        const wxString media = argv[1];
        const wxString assets = media + "/ControlPanel/Assets";
        bool ok = makeFolder(assets + "/Images/MainMenu") && makeFolder(media + "/Icons") &&
                  makeFolder(assets + "/Images/Alert") && makeFolder(assets + "/Images/TrackingTest") &&
                  makeFolder(assets + "/Images/StereoImagingTest");
        for (int l = 0; l < 5 && ok; ++l) {
            const wxString folder = assets + "/Labels/" + kLanguages[l];
            ok = makeFolder(folder);
            for (const Entry& e : kEntries) {
                ok = ok && drawLabel(wxString::FromUTF8(e.labels[l]), kLanguages[l])
                               .SaveFile(folder + "/" + e.file + ".png", wxBITMAP_TYPE_PNG);
            }
        }
        for (const Entry& e : kEntries) {
            ok = ok && drawIcon(e, 96).SaveFile(assets + "/Images/MainMenu/Icon-" + e.file + ".png",
                                                wxBITMAP_TYPE_PNG);
        }
        for (const Picture& p : kAlerts)
            ok = ok && savePicture(p, 400, 120, *wxWHITE, assets + "/Images/Alert/");
        for (const Picture& p : kTrackingTest)
            ok = ok && savePicture(p, 128, 128, wxColour(0x10, 0x10, 0x10), assets + "/Images/TrackingTest/");
        ok = ok && drawLogo(256).SaveFile(assets + "/Images/StereoImagingTest/" + kLogo.file + ".png",
                                          wxBITMAP_TYPE_PNG);
        ok = ok && makeFolder(assets + "/Images/LanguageSelection");
        for (const LanguageButton& b : kLanguageButtons) {
            ok = ok &&
                 drawLanguageButton(b).SaveFile(
                     assets + "/Images/LanguageSelection/Language-" + b.code + ".png", wxBITMAP_TYPE_PNG);
        }
        std::vector<wxImage> icons;
        for (int size : {16, 32, 48, 256})
            icons.push_back(drawProgramIcon(size));
        ok = ok && writeIco((media + "/Icons/Kivora.ico").utf8_string(), icons);
        m_result = ok ? 0 : 1;
        if (!ok)
            std::fprintf(stderr, "KvControlPanelAssets: could not write every picture\n");
        return false;
    }
    int OnRun() override { return m_result; }
    int result() const { return m_result; }

private:
    int m_result = 1;
};

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new AssetsApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    auto* app = static_cast<AssetsApp*>(wxTheApp);
    app->CallOnInit();
    const int result = app->result();
    wxEntryCleanup();
    return result;
}
