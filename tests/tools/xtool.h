/* Shared bits of the X11 test tools: clock, argument parsing, error handling
 * and JSON-line output. Every tool prints one JSON object per line on stdout
 * and flushes it at once, so a test can read the lines as they come. */
#ifndef GLOWHALO_XTOOL_H
#define GLOWHALO_XTOOL_H

#include <X11/Xlib.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

/* Monotonic clock in nanoseconds (CLOCK_MONOTONIC). */
int64_t xtool_now_ns(void);

/* Prints "<tool>: <message>" on stderr and exits with status 2. */
void xtool_die(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));

/* Opens $DISPLAY or dies with a message naming the display. */
Display *xtool_open_display(void);

/* Parses a window id in decimal or 0x-hex; dies naming the text on failure. */
Window xtool_parse_window(const char *text);

/* Replaces Xlib's default error handler (which exits) with one that only
 * counts errors, so that a window vanishing under us is not fatal.
 * xtool_sync_errors() syncs with the server and returns how many errors
 * arrived since the last call. */
void xtool_trap_errors(void);
int xtool_sync_errors(Display *dpy);

/* The window's title: _NET_WM_NAME (UTF-8) if set, else WM_NAME; NULL if
 * neither is set or the window is gone. Free with free(). */
char *xtool_window_title(Display *dpy, Window w);

/* Writes a JSON string literal (with quotes) for text to out. */
void xtool_json_string(FILE *out, const char *text);

#endif
