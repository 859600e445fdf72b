#include "x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace lumaret::test {
namespace {

pid_t windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data) {
        if (count == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

Window findByTitle(Display* display, Window window, const std::string& title, pid_t pid) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name && windowPid(display, window) == pid;
        XFree(name);
        XWindowAttributes attributes;
        if (match && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = findByTitle(display, children[i], title, pid);
        if (children) XFree(children);
    }
    return found;
}

template <class F>
bool withWindow(const std::string& title, pid_t pid, const std::string& name, F&& f) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display), title, pid);
    if (window) f(display, window);
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace

bool closeWindowByTitle(const std::string& title, pid_t pid, const std::string& display) {
    return withWindow(title, pid, display, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    });
}

bool windowWithTitleExists(const std::string& title, pid_t pid, const std::string& display) {
    return withWindow(title, pid, display, [](Display*, Window) {});
}

}  // namespace lumaret::test
