/* The line protocol of the input tools (virtual_pointer, remote_input): one
 * command a line on standard input, each answered on standard output with
 * one JSON line, {"event":"ok"|"error","command":...,"message":...}. */
#pragma once

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

/* A whole decimal number, nothing before or after it. */
static inline bool parse_long(const char *text, long *out) {
  if (!text) return false;
  char *end = NULL;
  *out = strtol(text, &end, 10);
  return end != text && *end == '\0';
}

static inline void print_json_string(const char *text) {
  putchar('"');
  for (const char *c = text; *c; c++) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if ((unsigned char)*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  putchar('"');
}

/* The answer to `command`: `event` "ok" or "error", with `message` if any. */
static inline void report(const char *event, const char *command, const char *message) {
  printf("{\"event\":\"%s\",\"command\":", event);
  print_json_string(command);
  if (message) {
    printf(",\"message\":");
    print_json_string(message);
  }
  printf("}\n");
  fflush(stdout);
}
