// libX11, opened at run time: the Xlib functions the plug-in uses, looked up once per process.
// A process without the library (or a host without a display) still loads the plug-in; x11Api()
// then returns null and nothing that needs X11 can open.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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

} // namespace mqd::platform
