/* The C interface's log calls, from C: the level, the callback, and the
   callback swapped while another thread logs. Each case is a process of its
   own (glog's set-up is per process):
     c_logging_tests CASE
   The library's line is made by opening the client end of a pipe nobody
   serves ("Error 2 while opening the pipe NAME.", an ERROR). */
#include <OrvaneIO/orvane.h>

#include "c_test_support.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void check(int ok, const char* what, int line) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "line %d: check failed: %s\n", line, what);
    }
}
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* One ERROR line of the library's. */
static void log_one_line(void) {
    char* name = NULL;
    orvane_input* input = NULL;
    CHECK(orvane_generate_pipe_name(&name) == ORVANE_OK);
    CHECK(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &input) == ORVANE_E_NO_SERVER);
    orvane_free(name);
}

typedef struct heard {
    atomic_int lines;
    /* Set once the callback has been replaced: a call after that is a fault. */
    atomic_int retired;
    atomic_int calls_after_retirement;
    int level, line;
    char file[64], text[200];
} heard;

static void take_line(void* user, int level, const char* file, int line, const char* message) {
    heard* into = user;
    if (atomic_load(&into->retired))
        atomic_fetch_add(&into->calls_after_retirement, 1);
    if (atomic_fetch_add(&into->lines, 1) == 0) {
        into->level = level;
        into->line = line;
        snprintf(into->file, sizeof into->file, "%s", file);
        snprintf(into->text, sizeof into->text, "%s", message);
    }
}

static void test_callback_takes_the_line(void) {
    heard lines = {0};
    CHECK(orvane_set_log_callback(take_line, &lines) == ORVANE_OK);
    log_one_line();
    CHECK(orvane_set_log_callback(NULL, NULL) == ORVANE_OK);
    log_one_line();
    CHECK(atomic_load(&lines.lines) == 1);
    CHECK(lines.level == ORVANE_LOG_ERROR);
    CHECK(strcmp(lines.file, "DataInputPipe.cpp") == 0);
    CHECK(lines.line > 0);
    CHECK(strncmp(lines.text, "Error 2 while opening the pipe \\\\.\\pipe\\", 40) == 0);
}

static void test_level_drops_lines_below_it(void) {
    static const struct {
        int level;
        int lines;
    } cases[] = {{ORVANE_LOG_INFO, 1}, {ORVANE_LOG_ERROR, 1}, {ORVANE_LOG_FATAL, 0}, {ORVANE_LOG_OFF, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        heard lines = {0};
        CHECK(orvane_set_log_level(cases[i].level) == ORVANE_OK);
        CHECK(orvane_set_log_callback(take_line, &lines) == ORVANE_OK);
        log_one_line();
        CHECK(orvane_set_log_callback(NULL, NULL) == ORVANE_OK);
        check(atomic_load(&lines.lines) == cases[i].lines, "lines at the level", (int)i);
    }
    CHECK(orvane_set_log_level(ORVANE_LOG_OFF + 1) == ORVANE_E_INVALID_ARGUMENT);
    CHECK(strstr(orvane_last_error_message(), "orvane_set_log_level") != NULL);
    CHECK(orvane_set_log_level(-1) == ORVANE_E_INVALID_ARGUMENT);
    CHECK(orvane_set_log_level(ORVANE_LOG_INFO) == ORVANE_OK);
}

static atomic_int logging_done;

static void keep_logging(void* unused) {
    (void)unused;
    while (!atomic_load(&logging_done))
        log_one_line();
}

/* Once orvane_set_log_callback returns, the previous callback is idle: its
   user data may go. */
static void test_swapped_callback_is_idle(void) {
    enum { swaps = 200 };
    heard* all = calloc(swaps, sizeof *all);
    CHECK(all != NULL);
    if (!all)
        return;
    test_thread* logger = test_thread_start(keep_logging, NULL);
    CHECK(logger != NULL);
    for (int i = 0; i < swaps; ++i) {
        CHECK(orvane_set_log_callback(take_line, &all[i]) == ORVANE_OK);
        if (i > 0)
            atomic_store(&all[i - 1].retired, 1);
        /* Let some lines reach this one. */
        test_sleep_ms(1);
    }
    CHECK(orvane_set_log_callback(NULL, NULL) == ORVANE_OK);
    atomic_store(&all[swaps - 1].retired, 1);
    atomic_store(&logging_done, 1);
    if (logger)
        test_thread_join(logger);
    int heard_any = 0;
    for (int i = 0; i < swaps; ++i) {
        check(atomic_load(&all[i].calls_after_retirement) == 0, "no call after the swap", i);
        heard_any |= atomic_load(&all[i].lines) != 0;
    }
    CHECK(heard_any);
    free(all);
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {
        {"callback_takes_the_line", test_callback_takes_the_line},
        {"level_drops_lines_below_it", test_level_drops_lines_below_it},
        {"swapped_callback_is_idle", test_swapped_callback_is_idle},
    };
    if (argc != 2) {
        fprintf(stderr, "usage: c_logging_tests CASE\n");
        return 2;
    }
    test_support_init(argv[0], 90);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (strcmp(argv[1], cases[i].name) == 0) {
            test_set_case(cases[i].name);
            cases[i].run();
            printf("%s: %s\n", cases[i].name, failures ? "FAILED" : "passed");
            return failures ? 1 : 0;
        }
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
