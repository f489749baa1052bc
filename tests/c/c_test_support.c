/*
 * Gives the C tests one set of helpers over Win32 and POSIX. Threads run through a heap record
 * that the starter owns until it joins them, and child processes are this same program, started
 * and reaped through the library. test_support_init has to run before a child is started, as it
 * stores the path used for that. It may also start a detached-style watchdog thread, which shares
 * the current case's name with the tests through an atomic pointer.
 */
#if !defined(_WIN32)
/* Has to come before every system header, or a strict C mode may hide nanosleep and other POSIX
   declarations. */
#define _POSIX_C_SOURCE 200809L
#endif

#include "c_test_support.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

static const char* self_path = "";
/* Atomic because the watchdog thread reads it while a test stores to it. Only the pointer is kept,
   so a name must outlive its case. */
static _Atomic(const char*) current_case = "start-up";
static unsigned watchdog_seconds = 0;

struct test_thread {
    test_thread_body body;
    void* argument;
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_t handle;
#endif
};

#if defined(_WIN32)
static DWORD WINAPI thread_main(LPVOID raw) {
    test_thread* thread = (test_thread*)raw;
    thread->body(thread->argument);
    return 0;
}
#else
static void* thread_main(void* raw) {
    test_thread* thread = (test_thread*)raw;
    thread->body(thread->argument);
    return NULL;
}
#endif

test_thread* test_thread_start(test_thread_body body, void* argument) {
    test_thread* thread = (test_thread*)calloc(1, sizeof *thread);
    if (!thread)
        return NULL;
    thread->body = body;
    thread->argument = argument;
#if defined(_WIN32)
    thread->handle = CreateThread(NULL, 0, thread_main, thread, 0, NULL);
    if (!thread->handle) {
        free(thread);
        return NULL;
    }
#else
    /* The new thread may run before the handle is stored; thread_main reads only body and
       argument, which are already set. */
    if (pthread_create(&thread->handle, NULL, thread_main, thread) != 0) {
        free(thread);
        return NULL;
    }
#endif
    return thread;
}

void test_thread_join(test_thread* thread) {
    if (!thread)
        return;
#if defined(_WIN32)
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
#else
    pthread_join(thread->handle, NULL);
#endif
    free(thread);
}

void test_sleep_ms(unsigned milliseconds) {
#if defined(_WIN32)
    Sleep(milliseconds);
#else
    /* Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and
       500000000 ns. */
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    /* A signal cuts the sleep short and leaves the remainder in pause, so the loop sleeps only
       what is left. */
    while (nanosleep(&pause, &pause) != 0) {
    }
#endif
}

int test_process_start(test_process* process, const char* const* arguments, const char* stdin_path,
                       const char* stdout_path, int close_stdin) {
    const orvane_child_stream closed = {ORVANE_CHILD_CLOSED, NULL, ORVANE_NO_NATIVE_HANDLE, NULL, NULL};
    const orvane_child_stream in_file = {ORVANE_CHILD_FILE, stdin_path, ORVANE_NO_NATIVE_HANDLE, NULL, NULL};
    const orvane_child_stream out_file = {ORVANE_CHILD_FILE, stdout_path, ORVANE_NO_NATIVE_HANDLE, NULL, NULL};
    process->child = NULL;
    /* close_stdin wins over stdin_path when both are given. */
    return orvane_process_start(self_path, arguments, NULL, NULL,
                                close_stdin  ? &closed
                                : stdin_path ? &in_file
                                             : NULL,
                                stdout_path ? &out_file : NULL, NULL, &process->child) == ORVANE_OK
               ? 0
               : -1;
}

int test_process_wait(test_process* process, unsigned seconds) {
    int code = -1;
    /* Widened before multiplying, so a large number of seconds does not wrap in unsigned
       arithmetic. */
    if (orvane_process_wait(process->child, (int64_t)seconds * 1000, &code) != ORVANE_OK)
        code = -1;
    /* Kills a child that outlived its time, and reaps it. */
    orvane_process_release(process->child);
    process->child = NULL;
    return code;
}

int test_pipe(orvane_native_handle ends[2]) {
#if defined(_WIN32)
    if (!CreatePipe(&ends[0], &ends[1], NULL, 0))
        return -1;
#else
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    ends[0] = fds[0];
    ends[1] = fds[1];
#endif
    return 0;
}

int test_handle_is_open(orvane_native_handle handle) {
#if defined(_WIN32)
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
#else
    return fcntl(handle, F_GETFD) >= 0;
#endif
}

void test_handle_close(orvane_native_handle handle) {
#if defined(_WIN32)
    CloseHandle(handle);
#else
    close(handle);
#endif
}

static void watchdog(void* unused) {
    (void)unused;
    test_sleep_ms(watchdog_seconds * 1000);
    fprintf(stderr, "c_api_tests: watchdog: case %s is still running after %u s\n", atomic_load(&current_case),
            watchdog_seconds);
    fflush(stderr);
    /* Skips the exit handlers, which could block on whatever the stuck case holds. */
    _Exit(3);
}

void test_support_init(const char* self, unsigned seconds) {
    self_path = self;
    watchdog_seconds = seconds;
    /* Zero seconds means no watchdog. Both statics are set before the thread starts, and nobody
       joins it: it ends with the process. */
    if (seconds)
        test_thread_start(watchdog, NULL);
}

const char* test_self_path(void) {
    return self_path;
}

void test_set_case(const char* name) {
    atomic_store(&current_case, name);
}
