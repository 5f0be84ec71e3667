// Win32Window: the base of the application's top-level window. It owns the
// window class, creates the native window at a DPI-scaled place and size,
// keeps one content child filling the client area and follows the user's
// light or dark app theme in the title bar.
#ifndef ORVELLA_SHELL_WIN32_WINDOW_H_
#define ORVELLA_SHELL_WIN32_WINDOW_H_

#include <windows.h>

#include <string>

// A top-level window whose messages go to the virtual HandleMessage of the
// object that created it. Main thread only: the object, its native window
// and the process-wide class registration are not synchronised.
//
// The window class "FLUTTER_RUNNER_WIN32_WINDOW" is registered by the first
// Create after it was unregistered, and unregistered when the last
// Win32Window object is gone. Create makes the native window hidden; the
// owner shows it. Destroying the object destroys the native window.
class Win32Window {
 public:
  // A position in logical units (96 DPI).
  struct Point {
    Point(int x_value, int y_value) : x(x_value), y(y_value) {}
    int x;
    int y;
  };
  // A size in logical units (96 DPI).
  struct Size {
    Size(int width_value, int height_value)
        : width(width_value), height(height_value) {}
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden, with |title| at |origin| and |size|
  // scaled for the DPI of the monitor nearest to |origin|. Replaces a window
  // made by an earlier Create. Returns false when no window could be made or
  // when OnWindowCreated refused it.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);

  // ShowWindow with SW_SHOWNORMAL. Returns what ShowWindow returns: whether
  // the window was already visible before the call (so false when it shows
  // a hidden window). It says nothing about success or failure.
  bool Show();

  // Destroys the native window (if any) and unregisters the window class
  // when no Win32Window object is left.
  void Destroy();

  // Makes |content| the child that fills the client area and has the focus:
  // at once when the window is visible, else when showing activates it
  // (attaching never activates a hidden window).
  void AttachContent(HWND content);

  // The window handle; null before Create and after the window is gone.
  HWND GetHandle() const { return window_handle_; }

  // When set, destroying the native window posts the quit message.
  void SetQuitWhenClosed(bool quit_when_closed);

  // The client rectangle of the native window, in pixels.
  RECT ClientRect() const;

  // The class's window procedure: routes each message to the object stored
  // at creation, or to DefWindowProcW before that object is known.
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message,
                                          WPARAM wparam,
                                          LPARAM lparam) noexcept;

  // Turns the title bar's dark mode on when the user chose dark apps, off
  // when light; leaves it alone when the setting cannot be read.
  static void ApplyTitleBarTheme(HWND window);

  // Live Win32Window objects in this process.
  static int ActiveWindowCount();

 protected:
  // Handles the messages of the native window; returns the message result.
  // Derived classes that override it pass unhandled messages on to this.
  // An exception escaping it is caught by WindowProcedure.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam);

  // Runs once the native window exists, from Create; its result becomes
  // Create's result.
  virtual bool OnWindowCreated();

  // Runs when the native window is being torn down, possibly more than once.
  virtual void OnWindowTeardown();

 private:
  bool quit_when_closed_ = false;
  HWND window_handle_ = nullptr;
  HWND content_ = nullptr;
};

#endif  // ORVELLA_SHELL_WIN32_WINDOW_H_
