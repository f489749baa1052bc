/* What the C interface's test needs from the system: threads, child
   processes of this program (started through the library), plain pipes,
   sleeping, a watchdog. POSIX and Win32. */
#ifndef ORVANE_C_TEST_SUPPORT_H
#define ORVANE_C_TEST_SUPPORT_H

#include <OrvaneIO/orvane.h>

#include <stdint.h>

typedef struct test_thread test_thread;
typedef void (*test_thread_body)(void* argument);

/* NULL when the thread cannot be started. */
test_thread* test_thread_start(test_thread_body body, void* argument);
void test_thread_join(test_thread* thread);

void test_sleep_ms(unsigned milliseconds);

/* Starts this program again with `arguments` (NULL-terminated), through
   orvane_process_start. `stdin_path` / `stdout_path` (may be NULL) become
   the child's standard input and output; `close_stdin` starts it with none.
   Returns 0 on success. */
typedef struct test_process {
    orvane_process* child;
} test_process;
int test_process_start(test_process* process, const char* const* arguments, const char* stdin_path,
                       const char* stdout_path, int close_stdin);
/* The child's exit code, or -1 when it has not ended within `seconds` (it
   is then killed). */
int test_process_wait(test_process* process, unsigned seconds);

/* A pipe of the system's own: pipe(2), CreatePipe. ends[0] reads, ends[1]
   writes. 0 on success. */
int test_pipe(orvane_native_handle ends[2]);
int test_handle_is_open(orvane_native_handle handle);
void test_handle_close(orvane_native_handle handle);

/* Remembers argv[0] for test_process_start, and ends the process with a
   message naming the running case if it lasts more than `seconds`. */
void test_support_init(const char* self, unsigned seconds);
/* This program, as test_support_init was told. */
const char* test_self_path(void);
/* The case the watchdog names. */
void test_set_case(const char* name);

#endif
