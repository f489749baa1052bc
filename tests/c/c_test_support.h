/* What the C interface's test needs from the system: threads, child
   processes of this program, sleeping, a watchdog. POSIX and Win32. */
#ifndef ORVANE_C_TEST_SUPPORT_H
#define ORVANE_C_TEST_SUPPORT_H

#include <stdint.h>

typedef struct test_thread test_thread;
typedef void (*test_thread_body)(void* argument);

/* NULL when the thread cannot be started. */
test_thread* test_thread_start(test_thread_body body, void* argument);
void test_thread_join(test_thread* thread);

void test_sleep_ms(unsigned milliseconds);

/* Starts this program again with `arguments` (at most 3, NULL-terminated).
   `stdin_path` / `stdout_path` (may be NULL) become the child's standard
   input and output; `close_stdin` starts it with none (POSIX only).
   Returns 0 on success. */
typedef struct test_process {
    intptr_t id;
} test_process;
int test_process_start(test_process* process, const char* const* arguments, const char* stdin_path,
                       const char* stdout_path, int close_stdin);
/* The child's exit code, or -1 when it has not ended within `seconds` (it
   is then killed). */
int test_process_wait(test_process* process, unsigned seconds);

/* Remembers argv[0] for test_process_start, and ends the process with a
   message naming the running case if it lasts more than `seconds`. */
void test_support_init(const char* self, unsigned seconds);
/* The case the watchdog names. */
void test_set_case(const char* name);

#endif
