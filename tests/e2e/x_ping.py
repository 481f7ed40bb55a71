#!/usr/bin/env python3
"""Waits until the program that owns an X window has read every event sent to it so far.

It sends the window the _NET_WM_PING a window manager sends and waits for the answer, which the
program gives from its event loop, after the keys and clicks queued before the ping. Twice, since
a toolkit may hand the keys of one batch to its widgets just after it answered a ping read in the
same batch; the second ping is read in a later one.

usage: x_ping.py WINDOW_ID [TIMEOUT_SECONDS]
Exit status 0 once answered, 1 on timeout, 2 if the window is gone (also while waiting) or never
answers pings.
"""
import ctypes
import select
import sys
import time

xlib = ctypes.CDLL("libX11.so.6")

Window = Atom = Time = ctypes.c_ulong
ClientMessage = 33
DestroyNotify = 17
StructureNotifyMask = 1 << 17
SubstructureNotifyMask = 1 << 19
NoEventMask = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
x_error = []


@ERROR_HANDLER
def on_error(display, event):
    x_error.append(True)
    return 0


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
xlib.XSetErrorHandler.argtypes = [ERROR_HANDLER]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, Atom, ctypes.POINTER(Atom),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
xlib.XFree.argtypes = [ctypes.c_void_p]


def answers_pings(display, window, protocols, ping):
    kind, fmt = Atom(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    if xlib.XGetWindowProperty(display, window, protocols, 0, 64, 0, 4, ctypes.byref(kind),
                               ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                               ctypes.byref(data)) != 0 or x_error:
        return False
    found = any(data[i] == ping for i in range(count.value)) if data else False
    if data:
        xlib.XFree(data)
    return found


def ping_once(display, window, root, ping, protocols, stamp, deadline):
    event = XEvent()
    event.xclient.type = ClientMessage
    event.xclient.window = window
    event.xclient.message_type = protocols
    event.xclient.format = 32
    event.xclient.l[0] = ping
    event.xclient.l[1] = stamp
    event.xclient.l[2] = window
    xlib.XSendEvent(display, window, 0, NoEventMask, ctypes.byref(event))
    xlib.XSync(display, 0)
    if x_error:
        return 2
    fd = xlib.XConnectionNumber(display)
    while True:
        while xlib.XPending(display):
            got = XEvent()
            xlib.XNextEvent(display, ctypes.byref(got))
            message = got.xclient
            # A DestroyNotify has the destroyed window where a client message has its type.
            if got.type == DestroyNotify and message.message_type == window:
                return 2
            if (got.type == ClientMessage and message.message_type == protocols
                    and message.l[0] == ping and message.l[1] == stamp and message.l[2] == window):
                return 0
        left = deadline - time.monotonic()
        if left <= 0:
            return 1
        select.select([fd], [], [], left)


def main():
    window = int(sys.argv[1], 0)
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    display = xlib.XOpenDisplay(None)
    if not display:
        return 2
    xlib.XSetErrorHandler(on_error)
    protocols = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping = xlib.XInternAtom(display, b"_NET_WM_PING", 0)
    if not answers_pings(display, window, protocols, ping):
        return 2
    root = xlib.XDefaultRootWindow(display)
    # The answer goes to the root window, to whoever listens there for its own structure (a window
    # manager's redirection is not ours to take); the news that the window was destroyed, as when
    # its program ends on the keys, to whoever listens for the structure below it.
    xlib.XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask)
    xlib.XSync(display, 0)
    if not answers_pings(display, window, protocols, ping):
        return 2
    deadline = time.monotonic() + timeout
    for stamp in (1, 2):
        status = ping_once(display, window, root, ping, protocols, stamp, deadline)
        if status:
            return status
    return 0


sys.exit(main())
