#include "platform/Xcb.h"

#include <QGuiApplication>
#include <cstdlib>
#include <dlfcn.h>
#include <type_traits>

namespace {
#define QUORVEL_XCB_FUNCTIONS(F)                                                                                 \
    F(intern_atom)                                                                                               \
    F(intern_atom_reply)                                                                                         \
    F(get_selection_owner)                                                                                       \
    F(get_selection_owner_reply)                                                                                 \
    F(get_window_attributes)                                                                                     \
    F(get_window_attributes_reply)                                                                               \
    F(change_window_attributes_checked)                                                                          \
    F(request_check)                                                                                             \
    F(query_extension)                                                                                           \
    F(query_extension_reply)                                                                                     \
    F(get_setup)                                                                                                 \
    F(setup_roots_iterator)                                                                                      \
    F(screen_next)                                                                                               \
    F(parse_display)

struct Functions {
#define QUORVEL_XCB_MEMBER(name) decltype(&::xcb_##name) name = nullptr;
    QUORVEL_XCB_FUNCTIONS(QUORVEL_XCB_MEMBER)
#undef QUORVEL_XCB_MEMBER
};

bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

// RTLD_NOLOAD: only the libxcb that Qt's platform plugin already loaded, never a load of our own.
Functions resolve()
{
    Functions f;
    void *library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return f;
    bool complete = true;
#define QUORVEL_XCB_RESOLVE(name)                                                                                \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(library, "xcb_" #name));                                   \
    complete = complete && f.name;
    QUORVEL_XCB_FUNCTIONS(QUORVEL_XCB_RESOLVE)
#undef QUORVEL_XCB_RESOLVE
    // The reference that dlopen added stays: Qt keeps the library loaded to the end anyway.
    return complete ? f : Functions{};
}

// Looked up once, and only on X11: elsewhere every function stays null.
const Functions &functions()
{
    static const Functions none;
    if (!onX11())
        return none;
    static const Functions resolved = resolve();
    return resolved;
}

// A function missing (no X11) gives the empty value; connection() is null then, so
// no caller gets this far.
template <typename Result, typename... Parameters, typename... Arguments>
Result call(Result (*function)(Parameters...), Arguments... arguments)
{
    if constexpr (std::is_void_v<Result>) {
        if (function)
            function(arguments...);
    } else {
        return function ? function(arguments...) : Result{};
    }
}
} // namespace

namespace Xcb {
xcb_connection_t *connection()
{
#if QT_CONFIG(xcb)
    if (!functions().screen_next)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

int screenNumber()
{
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    if (!call(functions().parse_display, nullptr, &host, &display, &screen))
        return 0;
    std::free(host);
    return screen;
}

xcb_intern_atom_cookie_t intern_atom(xcb_connection_t *c, uint8_t onlyIfExists, uint16_t length, const char *name)
{
    return call(functions().intern_atom, c, onlyIfExists, length, name);
}

xcb_intern_atom_reply_t *intern_atom_reply(xcb_connection_t *c, xcb_intern_atom_cookie_t cookie,
                                           xcb_generic_error_t **error)
{
    return call(functions().intern_atom_reply, c, cookie, error);
}

xcb_get_selection_owner_cookie_t get_selection_owner(xcb_connection_t *c, xcb_atom_t selection)
{
    return call(functions().get_selection_owner, c, selection);
}

xcb_get_selection_owner_reply_t *get_selection_owner_reply(xcb_connection_t *c, xcb_get_selection_owner_cookie_t cookie,
                                                           xcb_generic_error_t **error)
{
    return call(functions().get_selection_owner_reply, c, cookie, error);
}

xcb_get_window_attributes_cookie_t get_window_attributes(xcb_connection_t *c, xcb_window_t window)
{
    return call(functions().get_window_attributes, c, window);
}

xcb_get_window_attributes_reply_t *get_window_attributes_reply(xcb_connection_t *c,
                                                               xcb_get_window_attributes_cookie_t cookie,
                                                               xcb_generic_error_t **error)
{
    return call(functions().get_window_attributes_reply, c, cookie, error);
}

xcb_void_cookie_t change_window_attributes_checked(xcb_connection_t *c, xcb_window_t window, uint32_t valueMask,
                                                   const void *valueList)
{
    return call(functions().change_window_attributes_checked, c, window, valueMask, valueList);
}

xcb_generic_error_t *request_check(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    return call(functions().request_check, c, cookie);
}

xcb_query_extension_cookie_t query_extension(xcb_connection_t *c, uint16_t length, const char *name)
{
    return call(functions().query_extension, c, length, name);
}

xcb_query_extension_reply_t *query_extension_reply(xcb_connection_t *c, xcb_query_extension_cookie_t cookie,
                                                   xcb_generic_error_t **error)
{
    return call(functions().query_extension_reply, c, cookie, error);
}

const xcb_setup_t *get_setup(xcb_connection_t *c) { return call(functions().get_setup, c); }

xcb_screen_iterator_t setup_roots_iterator(const xcb_setup_t *setup)
{
    return call(functions().setup_roots_iterator, setup);
}

void screen_next(xcb_screen_iterator_t *iterator) { call(functions().screen_next, iterator); }

uint8_t xinputOpcode(xcb_connection_t *c)
{
    static const char name[] = "XInputExtension";
    xcb_query_extension_reply_t *reply =
        query_extension_reply(c, query_extension(c, static_cast<uint16_t>(sizeof name - 1), name), nullptr);
    const uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}
} // namespace Xcb
