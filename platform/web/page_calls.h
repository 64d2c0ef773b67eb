/*
 * Declares the C-linkage boundary between the browser backends and the page's script: canvas
 * drawing, input, files, hashing, page objects, fetches and sockets. C linkage keeps the symbol
 * names unmangled, so the script can supply them by name. Only numbers and pointers cross, so
 * flags travel as int and page objects as 32-bit handles. Where a call fills an `out` buffer, the
 * caller provides the memory.
 */
#pragma once

// The functions of platform/web/ravelmoor_web.js that the browser backends call. Texts go in as
// pointer and length; a text coming back is a malloc'd NUL-terminated buffer (take_page_text).
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
// Answers 0 when there is no canvas to draw on, and then no painter is made.
int rm_canvas_attach(int width, int height);
void rm_paint_clear(double r, double g, double b, double a);
void rm_paint_rect(double x, double y, double w, double h, double r, double g, double b, double a);
void rm_paint_style_box(double x, double y, double w, double h, double fr, double fg, double fb,
                        double fa, double br, double bg, double bb, double ba, double bw,
                        double radius);
int rm_paint_has_picture(const char* path);
void rm_paint_picture(const char* path, int x, int y, int w, int h, int fit, double alpha,
                      double tr, double tg, double tb, int mirror);
void rm_paint_text(const char* text, std::size_t len, double x, double y, double w, double h,
                   double size, double r, double g, double b, double a, int align, int valign,
                   int wrap, int ellipsis, int sans, int bold);
// Fills two doubles at `out`, the measured width and then the height.
void rm_measure_text(const char* text, std::size_t len, double size, int sans, int bold, int wrap,
                     int ellipsis, double width, double* out);
void rm_paint_push_clip(double x, double y, double w, double h);
void rm_paint_pop_clip();
// Writes four bytes per pixel, red, green, blue and alpha, so `out` must hold width * height * 4
// bytes.
void rm_paint_read_pixels(uint8_t* out);
int rm_paint_save_png(const char* path);

void rm_frames_when_hidden(void (*frame)());
int rm_frames_timer_count();

char* rm_input_take();
void rm_input_text(int on);
void rm_clipboard_set(const char* text, std::size_t len);
char* rm_clipboard_get();
void rm_fullscreen_set(int on);
int rm_fullscreen_get();

void rm_files_mount();
void rm_files_sync();
int rm_files_write_count();

int rm_random_fill(uint8_t* out, std::size_t count);
// A SHA-256 digest is 32 bytes long, so `out` needs room for that many.
int rm_sha256(const uint8_t* data, std::size_t len, uint8_t* out);
int rm_hmac_sha256(const uint8_t* key, std::size_t key_len, const uint8_t* data, std::size_t len,
                   uint8_t* out);
void rm_open_url(const char* url);
void rm_log(int error, const char* text, std::size_t len);

// The first character of the answer tells the type and the rest is the value, as in "n2.5"; an
// empty answer means there is no result.
char* rm_page_evaluate(const char* script, std::size_t len);
void rm_page_make_callback(uint32_t handle);
void rm_page_release_callback(uint32_t handle);
uint32_t rm_page_global_object(const char* name, std::size_t len);
// The four arrays run in parallel with `count` entries each; the kind at an index tells whether
// its number or its text counts.
int rm_page_call_method(uint32_t object, const char* method, std::size_t method_len, int count,
                        const int* kinds, const double* numbers, const char* const* texts,
                        const std::size_t* lengths);

void rm_fetch_start(uint32_t id, const char* url, const char* method, const char* headers,
                    const char* body, std::size_t body_len, double limit);
void rm_fetch_cancel(uint32_t id);
char* rm_fetch_take();

int rm_ws_open(const char* url, const char* protocol, double queue_bytes);
int rm_ws_next(int id, uint32_t* out);
double rm_ws_buffered(int id);
int rm_ws_send(int id, const char* data, std::size_t len, int text);
void rm_ws_close(int id, int forget);
}

// Takes ownership of a text the page handed back; empty for a null pointer.
std::string take_page_text(char* text);
