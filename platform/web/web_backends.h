#pragma once

#include <memory>

class Painter;
class Window;

// The browser page's painter and window: the page's canvas (Module.canvas) with its 2D context,
// and the page's keyboard, mouse and touch input. The painter is null when the page gave no
// canvas; make it before the window, which listens on that canvas.
std::unique_ptr<Painter> make_canvas_painter(int width, int height);
std::unique_ptr<Window> make_page_window();
// Writes what changed in the user folder to the page's IndexedDB; called after every frame.
void sync_user_files();
// Milliseconds since the page's navigation began (the page's performance clock).
double page_clock_ms();
// Has the browser call `frame` once per animation frame from now on, and from a timer while the
// page is hidden (a hidden page gets no animation frames); returns at once.
void run_page_frames(void (*frame)());
// The frames the hidden page's timer ran so far.
int page_timer_frames();
// The writes of the user folder to IndexedDB begun so far.
int page_file_writes();
