#pragma once
// libxcb, reached only through Qt's X11 platform. The program does not link libxcb: its
// functions are looked up in the copy that Qt's xcb platform plugin has loaded, so a
// start without X11 pays nothing for it. Only the types and constants come from the header.
#include <xcb/xcb.h>

namespace Xcb {
// Qt's connection to the X server; nullptr unless Qt runs on X11 (then none of the
// functions below may be called).
xcb_connection_t *connection();
// The X11 screen that DISPLAY names (":0.1" is screen 1); 0 when it names none.
int screenNumber();

// libxcb's functions of the same name with "xcb_" in front; call them only with the
// connection from connection().
xcb_intern_atom_cookie_t intern_atom(xcb_connection_t *c, uint8_t onlyIfExists, uint16_t length, const char *name);
xcb_intern_atom_reply_t *intern_atom_reply(xcb_connection_t *c, xcb_intern_atom_cookie_t cookie,
                                           xcb_generic_error_t **error);
xcb_get_selection_owner_cookie_t get_selection_owner(xcb_connection_t *c, xcb_atom_t selection);
xcb_get_selection_owner_reply_t *get_selection_owner_reply(xcb_connection_t *c, xcb_get_selection_owner_cookie_t cookie,
                                                           xcb_generic_error_t **error);
xcb_get_window_attributes_cookie_t get_window_attributes(xcb_connection_t *c, xcb_window_t window);
xcb_get_window_attributes_reply_t *get_window_attributes_reply(xcb_connection_t *c,
                                                               xcb_get_window_attributes_cookie_t cookie,
                                                               xcb_generic_error_t **error);
xcb_void_cookie_t change_window_attributes_checked(xcb_connection_t *c, xcb_window_t window, uint32_t valueMask,
                                                   const void *valueList);
xcb_generic_error_t *request_check(xcb_connection_t *c, xcb_void_cookie_t cookie);
xcb_query_extension_cookie_t query_extension(xcb_connection_t *c, uint16_t length, const char *name);
xcb_query_extension_reply_t *query_extension_reply(xcb_connection_t *c, xcb_query_extension_cookie_t cookie,
                                                   xcb_generic_error_t **error);
const xcb_setup_t *get_setup(xcb_connection_t *c);
xcb_screen_iterator_t setup_roots_iterator(const xcb_setup_t *setup);
void screen_next(xcb_screen_iterator_t *iterator);

// The major opcode of the X server's XInput extension, by which its events are told
// apart; 0 where the server has none.
uint8_t xinputOpcode(xcb_connection_t *c);
} // namespace Xcb
