/*
 * Holds a dialog factory and a frame factory slot per ComponentKind in one static object.
 * Registration fills the slots, a later call for the same kind replacing the earlier one, and the
 * make functions call them. Kinds outside the enum are ignored when set and give null when made.
 */
#include "ControlPanel/ComponentRegistry.h"

#include "ControlPanel/ControlPanelComponent.h"

#include <array>

namespace {

struct Factories {
    std::array<ComponentRegistry::DialogFactory, kComponentKindCount> dialogs;
    std::array<ComponentRegistry::FrameFactory, kComponentKindCount> frames;
};

Factories& factories()
{
    // Created on first use, so it is ready even if called during static initialisation.
    static Factories f;
    return f;
}

bool valid(ComponentKind kind)
{
    // Guards the array indexing, which is unchecked; kComponentKindCount itself (12) is refused.
    return kind >= 0 && kind < kComponentKindCount;
}

} // namespace

void ComponentRegistry::setDialogFactory(ComponentKind kind, DialogFactory factory)
{
    if (valid(kind))
        factories().dialogs[kind] = std::move(factory);
}

void ComponentRegistry::setFrameFactory(ComponentKind kind, FrameFactory factory)
{
    if (valid(kind))
        factories().frames[kind] = std::move(factory);
}

void ComponentRegistry::clear()
{
    factories() = Factories{};
}

std::unique_ptr<ControlPanelComponentDialog> ComponentRegistry::makeDialog(ComponentKind kind,
                                                                           wxWindow* parent)
{
    if (!valid(kind) || !factories().dialogs[kind])
        return nullptr;
    return factories().dialogs[kind](parent);
}

ControlPanelComponentFrame* ComponentRegistry::makeFrame(ComponentKind kind, wxWindow* parent)
{
    if (!valid(kind) || !factories().frames[kind])
        return nullptr;
    return factories().frames[kind](parent);
}
