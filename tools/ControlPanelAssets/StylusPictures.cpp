// The stylus configuration screen's pictures: the sixteen segmented stylus
// pictures (top: buttons and vibration, bottom: LED colours and vibration),
// the five states of the handedness toggle and of the common on/off switch.
// Each is a solid tile of a colour of its own with its name on it, so a
// test tells the pictures apart by one pixel.
#include "StylusPictures.h"

#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/image.h>

#include <string>
#include <vector>

namespace {

struct Picture {
    std::string path; // below the Assets folder
    wxSize size;
};

std::vector<Picture> pictures()
{
    std::vector<Picture> list;
    const std::string segmented = "Images/StylusConfiguration/Segmented/";
    for (const char* name : {"Normal", "Buttons-100", "Buttons-010", "Buttons-110", "Buttons-001",
                             "Buttons-101", "Buttons-011", "Buttons-111", "Vibrate-Left", "Vibrate-Right"})
        list.push_back({segmented + "Stylus-Top-" + name + ".png", wxSize(320, 80)});
    for (const char* name : {"Normal", "LED-Red", "LED-Green", "LED-Blue", "Vibrate-Left", "Vibrate-Right"})
        list.push_back({segmented + "Stylus-Bottom-" + name + ".png", wxSize(320, 80)});
    for (const char* state : {"Normal", "Disabled", "Focus", "Hover", "Selected"})
        list.push_back(
            {std::string("Images/StylusConfiguration/Handedness-") + state + ".png", wxSize(96, 32)});
    for (const char* state : {"Normal", "Disabled", "Focus", "Hover", "Selected"})
        list.push_back({std::string("Images/Common/Switch-OnOff-") + state + ".png", wxSize(64, 32)});
    return list;
}

// Hues spread around the circle, so that no two pictures share a colour.
wxColour colourOf(size_t index, size_t count)
{
    const double hue = static_cast<double>(index) / static_cast<double>(count);
    const double value = index % 2 ? 0.75 : 0.95;
    const wxImage::RGBValue rgb = wxImage::HSVtoRGB(wxImage::HSVValue(hue, 0.6, value));
    return wxColour(rgb.red, rgb.green, rgb.blue);
}

wxImage drawTile(const wxString& text, const wxSize& size, const wxColour& colour)
{
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    dc.SetFont(wxFont(wxFontInfo(9).FaceName("DejaVu Sans")));
    dc.SetTextForeground(wxColour(0x20, 0x20, 0x20));
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (size.GetWidth() - extent.GetWidth()) / 2, (size.GetHeight() - extent.GetHeight()) / 2);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

} // namespace

bool drawStylusConfigurationPictures(const wxString& assets)
{
    const std::vector<Picture> list = pictures();
    bool ok = true;
    for (size_t i = 0; i < list.size() && ok; ++i) {
        const wxFileName file(assets + "/" + wxString::FromUTF8(list[i].path));
        ok = wxFileName::Mkdir(file.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) &&
             drawTile(file.GetName(), list[i].size, colourOf(i, list.size()))
                 .SaveFile(file.GetFullPath(), wxBITMAP_TYPE_PNG);
    }
    return ok;
}
