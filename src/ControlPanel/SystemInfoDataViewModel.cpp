/*
 * Shows a parsed XML tree in a wxDataViewCtrl without copying it: an item's ID is the address of
 * its node, so converting either way is a cast. The control gets rows from GetChildren, their text
 * from GetValue and the way back up from GetParent, with m_root and the invalid item standing for
 * each other. Items are good only while the document keeps its nodes.
 */
#include "ControlPanel/SystemInfoDataViewModel.h"

#include "ControlPanel/ControlPanelModel.h"

#include <tinyxml2.h>

#include <cstring>

SystemInfoDataViewModel::SystemInfoDataViewModel(const tinyxml2::XMLDocument& document)
{
    for (const tinyxml2::XMLElement* e = document.FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), "root") == 0)
            m_root = e;
    }
}

wxDataViewItem SystemInfoDataViewModel::itemOf(const tinyxml2::XMLNode* node)
{
    return wxDataViewItem(const_cast<tinyxml2::XMLNode*>(node));
}

const tinyxml2::XMLNode* SystemInfoDataViewModel::nodeOf(const wxDataViewItem& item)
{
    return static_cast<const tinyxml2::XMLNode*>(item.GetID());
}

void SystemInfoDataViewModel::GetValue(wxVariant& variant, const wxDataViewItem& item,
                                       unsigned int column) const
{
    const tinyxml2::XMLNode* node = nodeOf(item);
    // Nodes other than elements give null here and leave the variant untouched, as do columns
    // above 1.
    const tinyxml2::XMLElement* element = node ? node->ToElement() : nullptr;
    if (!element || column > 1)
        return;
    std::string name, value;
    ControlPanelModel::getSystemInfoNodeAttributes(element, name, value);
    variant = wxString::FromUTF8(column == 0 ? name : value);
}

wxDataViewItem SystemInfoDataViewModel::GetParent(const wxDataViewItem& item) const
{
    const tinyxml2::XMLNode* node = nodeOf(item);
    if (!node || node == m_root)
        return wxDataViewItem();
    const tinyxml2::XMLNode* parent = node->Parent();
    // With PC below "root" and Path below PC, Path answers PC and PC answers the invalid item.
    return parent == m_root ? wxDataViewItem() : itemOf(parent);
}

bool SystemInfoDataViewModel::IsContainer(const wxDataViewItem& item) const
{
    const tinyxml2::XMLNode* node = nodeOf(item);
    // The invalid item must count as a container, since the top-level rows hang below it.
    return !node || node->FirstChild() != nullptr;
}

unsigned int SystemInfoDataViewModel::GetChildren(const wxDataViewItem& item,
                                                  wxDataViewItemArray& children) const
{
    const tinyxml2::XMLNode* node = item.IsOk() ? nodeOf(item) : m_root;
    if (!node || !m_root)
        return 0;
    unsigned int count = 0;
    for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        children.Add(itemOf(child));
        ++count;
    }
    return count;
}
