// The system-information tree as a read-only wxDataViewModel: every element
// below the document's "root" element is a row whose two columns are its
// "Name" and "Value" attributes. An item is the XML node it shows; the
// invalid item stands for "root".
#pragma once

#include <wx/dataview.h>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

class SystemInfoDataViewModel : public wxDataViewModel {
public:
    // The document must outlive the model; its last top-level element named
    // "root" is the tree shown (none: an empty view).
    explicit SystemInfoDataViewModel(const tinyxml2::XMLDocument& document);

    unsigned int GetColumnCount() const override { return 2; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    // The children of "root" answer the invalid item, as the control
    // expects of top-level rows.
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;

    const tinyxml2::XMLElement* root() const { return m_root; }
    static wxDataViewItem itemOf(const tinyxml2::XMLNode* node);
    static const tinyxml2::XMLNode* nodeOf(const wxDataViewItem& item);

private:
    const tinyxml2::XMLElement* m_root = nullptr;
};
