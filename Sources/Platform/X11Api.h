// libX11, opened at run time: the Xlib functions the plug-in uses, looked up once per process.
// A process without the library (or a host without a display) still loads the plug-in; x11Api()
// then returns null and nothing that needs X11 can open.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>

namespace mqd::platform {

// X(name) for every function; X11_OPTIONAL for those older libraries may lack.
#define MQD_X11_FUNCTIONS(X)                                                                                 \
    X(OpenDisplay)                                                                                           \
    X(CloseDisplay)                                                                                          \
    X(DefaultScreen)                                                                                         \
    X(RootWindow)                                                                                            \
    X(DefaultVisual)                                                                                         \
    X(DefaultDepth)                                                                                          \
    X(DisplayWidth)                                                                                          \
    X(DisplayHeight)                                                                                         \
    X(BlackPixel)                                                                                            \
    X(WhitePixel)                                                                                            \
    X(ConnectionNumber)                                                                                      \
    X(CreateWindow)                                                                                          \
    X(CreateSimpleWindow)                                                                                    \
    X(DestroyWindow)                                                                                         \
    X(MapWindow)                                                                                             \
    X(MapRaised)                                                                                             \
    X(UnmapWindow)                                                                                           \
    X(RaiseWindow)                                                                                           \
    X(MoveResizeWindow)                                                                                      \
    X(ResizeWindow)                                                                                          \
    X(StoreName)                                                                                             \
    X(SelectInput)                                                                                           \
    X(Pending)                                                                                               \
    X(NextEvent)                                                                                             \
    X(PeekEvent)                                                                                             \
    X(CheckTypedWindowEvent)                                                                                 \
    X(EventsQueued)                                                                                          \
    X(Flush)                                                                                                 \
    X(Sync)                                                                                                  \
    X(InternAtom)                                                                                            \
    X(SetWMProtocols)                                                                                        \
    X(SetTransientForHint)                                                                                   \
    X(ChangeProperty)                                                                                        \
    X(GetWindowProperty)                                                                                     \
    X(DeleteProperty)                                                                                        \
    X(Free)                                                                                                  \
    X(SendEvent)                                                                                             \
    X(SetSelectionOwner)                                                                                     \
    X(GetSelectionOwner)                                                                                     \
    X(ConvertSelection)                                                                                      \
    X(CreateGC)                                                                                              \
    X(FreeGC)                                                                                                \
    X(SetForeground)                                                                                         \
    X(SetFont)                                                                                               \
    X(SetClipRectangles)                                                                                     \
    X(SetClipMask)                                                                                           \
    X(LoadQueryFont)                                                                                         \
    X(FreeFont)                                                                                              \
    X(TextWidth)                                                                                             \
    X(DrawString)                                                                                            \
    X(FillRectangle)                                                                                         \
    X(DrawRectangle)                                                                                         \
    X(ClearArea)                                                                                             \
    X(LookupString)                                                                                          \
    X(CreateImage)                                                                                           \
    X(MatchVisualInfo)                                                                                       \
    X(CreateColormap)                                                                                        \
    X(FreeColormap)                                                                                          \
    X(PutImage)                                                                                              \
    X(GetImage)                                                                                              \
    X(TranslateCoordinates)                                                                                  \
    X(QueryPointer)                                                                                          \
    X(WarpPointer)                                                                                           \
    X(GrabPointer)                                                                                           \
    X(UngrabPointer)                                                                                         \
    X(SetInputFocus)                                                                                         \
    X(GetInputFocus)                                                                                         \
    X(CreateBitmapFromData)                                                                                  \
    X(CreatePixmapCursor)                                                                                    \
    X(FreeCursor)                                                                                            \
    X(FreePixmap)                                                                                            \
    X(DefineCursor)                                                                                          \
    X(UndefineCursor)                                                                                        \
    X(SetErrorHandler)                                                                                       \
    X(SetIOErrorHandler)                                                                                     \
    X(GetWindowAttributes)                                                                                   \
    X(RefreshKeyboardMapping)                                                                                \
    X(OpenIM)                                                                                                \
    X(CloseIM)                                                                                               \
    X(CreateIC)                                                                                              \
    X(DestroyIC)                                                                                             \
    X(SetICFocus)                                                                                            \
    X(FilterEvent)                                                                                           \
    X(utf8LookupString)

struct X11Api {
#define MQD_X11_FIELD(name) decltype(&::X##name) X##name = nullptr;
    MQD_X11_FUNCTIONS(MQD_X11_FIELD)
#undef MQD_X11_FIELD
    // Since libX11 1.7: lets a lost connection end without ending the process; may be null.
    decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler = nullptr;
};

// The loaded library, or null when it cannot be opened (looked up once; never unloaded).
const X11Api* x11Api();

// A connection of our own to the display DISPLAY names, guarded as the window service guards its
// own, for code that talks to the server on its own (the error window): for the connection's
// lifetime our error handler is installed, so an X protocol error on it is noted instead of
// ending the process (errors of other connections go on to the handler that was there before,
// which comes back when the last user is gone), and a lost connection is marked instead of
// exiting (libX11 1.7 or later).
class X11Connection {
public:
    // Null when there is no display, no libX11, or the server cannot be reached.
    static X11Connection* open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    const X11Api& api() const { return m_x; }
    ::Display* display() const { return m_dpy; }
    // Whether an X error hit the connection or it was lost.
    bool failed() const;
    // Closes the connection (errors met while closing still count); returns failed() as it was
    // then. Later calls only return that result again.
    bool close();

private:
    X11Connection(const X11Api& x, ::Display* dpy) : m_x(x), m_dpy(dpy) {}
    const X11Api& m_x;
    ::Display* m_dpy;
    bool m_failed = false;
};

// The atoms of the text forms that our selection owners (the clipboard of the window service, the
// error window) offer.
struct X11TextTargets {
    Atom targets = 0; // "TARGETS"
    Atom utf8 = 0;    // "UTF8_STRING"
    Atom text = 0;    // "TEXT"
};

// Answers a request for a selection we own and sends the reply: "TARGETS" lists the forms offered,
// "UTF8_STRING" and "TEXT" get `utf8` (as UTF8_STRING), and STRING gets `latin1` (ISO 8859-1),
// which is offered only when given. Any other form, or a null `utf8` (nothing of ours to give), is
// refused.
void answerTextSelection(const X11Api& x, const XSelectionRequestEvent& rq, const X11TextTargets& forms,
                         const std::string* utf8, const std::string* latin1 = nullptr);

} // namespace mqd::platform
