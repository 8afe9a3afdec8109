/* The line protocol of the input tools (virtual_pointer, fake_input,
 * remote_input): one command a line on standard input, each answered on
 * standard output with one JSON line,
 * {"event":"ok"|"error","command":...,"message":...}. */
#pragma once

#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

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

static inline void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* BUTTON of a command: left (also when NULL), right or middle. */
static inline bool parse_button(const char *text, uint32_t *code) {
  if (!text || strcmp(text, "left") == 0) *code = BTN_LEFT;
  else if (strcmp(text, "right") == 0) *code = BTN_RIGHT;
  else if (strcmp(text, "middle") == 0) *code = BTN_MIDDLE;
  else return false;
  return true;
}

/* How a tool drives one compositor's pointer (and keys) over Wayland. */
struct pointer_ops {
  void (*move_to)(long x, long y);         /* absolute, in output pixels */
  void (*button)(uint32_t code, bool pressed);
  void (*wheel_step)(int direction);       /* one notch: -1 up, 1 down */
  const char *(*key)(const char *keysym);  /* press and release; NULL: the tool types no keys */
  void (*sync)(void);                      /* a round trip: the compositor has taken what was sent */
};

/* The commands of virtual_pointer and fake_input (see there) on `ops`;
 * returns an error message or NULL. */
static inline const char *run_pointer_command(const struct pointer_ops *ops, int argc, char **argv) {
  long v[5];
  uint32_t code;
  const char *cmd = argv[0];
  if (strcmp(cmd, "move") == 0) {
    if (argc != 3 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1])) return "usage: move X Y";
    ops->move_to(v[0], v[1]);
  } else if (strcmp(cmd, "press") == 0 || strcmp(cmd, "release") == 0) {
    if (argc > 2 || !parse_button(argc == 2 ? argv[1] : NULL, &code)) return "usage: press|release [left|right|middle]";
    ops->button(code, cmd[0] == 'p');
  } else if (strcmp(cmd, "click") == 0) {
    if ((argc != 3 && argc != 4) || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) ||
        !parse_button(argc == 4 ? argv[3] : NULL, &code))
      return "usage: click X Y [left|right|middle]";
    ops->move_to(v[0], v[1]);
    ops->sync();
    ops->button(code, true);
    ops->sync();
    ops->button(code, false);
  } else if (strcmp(cmd, "drag") == 0) {
    bool ok = argc == 6;
    for (int i = 0; ok && i < 5; i++) ok = parse_long(argv[i + 1], &v[i]);
    if (!ok || v[4] < 1) return "usage: drag X1 Y1 X2 Y2 STEPS (STEPS >= 1)";
    ops->move_to(v[0], v[1]);
    ops->sync();
    ops->button(BTN_LEFT, true);
    ops->sync();
    for (long i = 1; i <= v[4]; i++) {
      sleep_ms(20);
      ops->move_to(v[0] + (v[2] - v[0]) * i / v[4], v[1] + (v[3] - v[1]) * i / v[4]);
      ops->sync();
    }
    sleep_ms(20);
    ops->button(BTN_LEFT, false);
  } else if (strcmp(cmd, "wheel") == 0) {
    if (argc != 4 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) || !parse_long(argv[3], &v[2]))
      return "usage: wheel X Y N";
    ops->move_to(v[0], v[1]);
    ops->sync();
    for (long i = 0; i < labs(v[2]); i++) {
      ops->wheel_step(v[2] < 0 ? -1 : 1);
      ops->sync();
      sleep_ms(20);
    }
  } else if (strcmp(cmd, "key") == 0 && ops->key) {
    if (argc != 2) return "usage: key KEYSYM";
    const char *error = ops->key(argv[1]);
    if (error) return error;
  } else if (strcmp(cmd, "sleep") == 0) {
    if (argc != 2 || !parse_long(argv[1], &v[0]) || v[0] < 0) return "usage: sleep MS";
    sleep_ms(v[0]);
  } else {
    return ops->key ? "unknown command (move, press, release, click, drag, wheel, key, sleep)"
                    : "unknown command (move, press, release, click, drag, wheel, sleep)";
  }
  ops->sync();
  return NULL;
}
