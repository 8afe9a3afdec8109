/* The line protocol of the input tools (virtual_pointer, fake_input,
 * remote_input): one command a line on standard input, each answered on
 * standard output with one JSON line,
 * {"event":"ok"|"error","command":...,"message":...}. */
#pragma once

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* Runs one command, its words in argv; returns an error message or NULL. */
typedef const char *(*command_runner)(int argc, char **argv);

/* With words on the command line, runs them as one command and returns
 * the exit status (1 if it failed); without, runs each line of standard
 * input as a command until its end, and returns 0. Each answered with
 * report(). */
static inline int serve_commands(int argc, char **argv, command_runner run) {
  if (argc > 1) {
    char joined[256] = "";
    for (int i = 1; i < argc; i++) {
      if (i > 1) strncat(joined, " ", sizeof joined - strlen(joined) - 1);
      strncat(joined, argv[i], sizeof joined - strlen(joined) - 1);
    }
    const char *error = run(argc - 1, argv + 1);
    report(error ? "error" : "ok", joined, error);
    return error ? 1 : 0;
  }
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    char copy[512];
    memcpy(copy, line, sizeof copy);
    char *words[16];
    int n = 0;
    for (char *w = strtok(copy, " \t"); w && n < 16; w = strtok(NULL, " \t")) words[n++] = w;
    if (n == 0) continue;
    const char *error = run(n, words);
    report(error ? "error" : "ok", line, error);
  }
  return 0;
}
