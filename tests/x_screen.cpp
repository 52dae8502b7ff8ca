/*
 * Drives and inspects an X display for tests: finds mapped top-level windows by title, moves them,
 * reads their geometry, types into them and samples screen pixels. Each XScreen call that takes a
 * title searches the window tree afresh, so no window ID is kept between calls. Keys go through
 * the XTEST extension to whichever window holds the focus, so focus is set before typing.
 * WindowChurn works on its own connection and thread, creating and destroying windows so that the
 * window list keeps changing.
 */
#include "tests/x_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace tests {
namespace {

Display* D(void* d) { return static_cast<Display*>(d); }

// Another client's window may go between listing the windows and asking
// about one of them (a dialog closing, a menu popping down). Xlib's default
// handler ends the whole test binary on that BadWindow; here the call just
// fails and the window is skipped.
int SkipVanishedWindow(Display*, XErrorEvent*) { return 0; }

// The shown top-level windows with this title, bottom to top (the tray's
// icon window may carry the same title unshown; a message box and the
// progress window share one).
std::vector<Window> FindTopLevels(Display* x, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  std::vector<Window> found;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n) == 0) return found;
  for (unsigned int i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes attrs;
    // With the error handler returning, a window that has gone makes this call give 0, and attrs
    // is then not read.
    bool mapped = XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable;
    if (mapped && XFetchName(x, children[i], &name) && name != nullptr) {
      if (title == name) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The topmost of them.
Window FindTopLevel(Display* x, const std::string& title) {
  std::vector<Window> all = FindTopLevels(x, title);
  // The list runs bottom to top, so the last entry is the topmost; 0 is no valid window ID and
  // means not found.
  return all.empty() ? 0 : all.back();
}

void TypeInto(Display* x, Window w, const std::string& text, const std::string& keysym) {
  XSetInputFocus(x, w, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
  KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  auto press = [&](KeySym sym) {
    KeyCode code = XKeysymToKeycode(x, sym);
    // A keysym that is not on the key's unshifted level needs Shift: on a US layout 'A' (0x41)
    // shares a key whose first level is 'a' (0x61), so Shift is held around it.
    bool shifted = XkbKeycodeToKeysym(x, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(x, shift, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(x, shift, False, CurrentTime);
    XSync(x, False);
  };
  for (char c : text) press(static_cast<KeySym>(static_cast<unsigned char>(c)));  // Latin-1 keysyms are the characters
  if (!keysym.empty()) press(XStringToKeysym(keysym.c_str()));
}

}  // namespace

std::unique_ptr<XScreen> XScreen::Open(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return nullptr;
  // The handler is process-wide, so it also covers other connections, including WindowChurn's.
  XSetErrorHandler(SkipVanishedWindow);
  return std::unique_ptr<XScreen>(new XScreen(x));
}

XScreen::~XScreen() { XCloseDisplay(D(display_)); }

unsigned long XScreen::Pixel(int px, int py) const {
  Display* x = D(display_);
  XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  // Keeps the low 24 bits. A failed read also gives 0, the same value as black.
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

bool XScreen::MoveResizeWindow(const std::string& title, int px, int py, int width, int height) const {
  Display* x = D(display_);
  Window w = FindTopLevel(x, title);
  if (w == 0) return false;
  XMoveResizeWindow(x, w, px, py, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x, False);
  return true;
}

std::optional<XScreen::Rect> XScreen::WindowGeometry(const std::string& title) const {
  Display* x = D(display_);
  Window w = FindTopLevel(x, title);
  XWindowAttributes attrs;
  if (w == 0 || !XGetWindowAttributes(x, w, &attrs)) return std::nullopt;
  // Top-level windows are children of the root, so x and y are root coordinates.
  return Rect{attrs.x, attrs.y, attrs.width, attrs.height};
}

bool XScreen::Type(const std::string& title, const std::string& text, const std::string& keysym) const {
  Display* x = D(display_);
  Window w = FindTopLevel(x, title);
  if (w == 0) return false;
  TypeInto(x, w, text, keysym);
  return true;
}

int XScreen::TypeIntoEach(const std::string& title, const std::string& text, const std::string& keysym) const {
  Display* x = D(display_);
  // The list is taken once, so windows opened in response to the typing get no keys and are not
  // counted.
  std::vector<Window> all = FindTopLevels(x, title);
  for (Window w : all) TypeInto(x, w, text, keysym);
  return static_cast<int>(all.size());
}

WindowChurn::WindowChurn(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) return;
  thread_ = std::thread([this] {
    Display* x = D(display_);
    while (!stop_) {
      Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
      XStoreName(x, w, "churn");
      XMapWindow(x, w);
      XFlush(x);
      XDestroyWindow(x, w);
      // Waits until the server has handled the whole cycle before it is counted.
      XSync(x, False);
      ++cycles_;
    }
  });
}

WindowChurn::~WindowChurn() {
  stop_ = true;
  // The thread uses the connection, so it must end before the close; it was never started if
  // opening failed.
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

}  // namespace tests
