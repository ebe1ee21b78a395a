#include "platform/Opacity.h"
#include "platform/Xcb.h"

#include <QByteArray>
#include <cstdlib>

namespace {
// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs (EWMH).
bool compositorRuns(xcb_connection_t *connection)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(Xcb::screenNumber());
    // Only an existing atom can name an owned selection.
    xcb_intern_atom_reply_t *atom = Xcb::intern_atom_reply(
        connection, Xcb::intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        Xcb::get_selection_owner_reply(connection, Xcb::get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
} // namespace

bool windowOpacityWorks()
{
    xcb_connection_t *connection = Xcb::connection();
    return connection && compositorRuns(connection);
}
