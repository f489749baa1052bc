/*
 * Gives tests one interface over Win32 and POSIX for threads, sleeping and child processes, plus a
 * watchdog that ends a run lasting too long. test_support_init comes first: it stores the program
 * path that test_process_start launches again and starts the watchdog thread. A started thread or
 * child is held until its join or wait call, which also releases it. The case name is the state
 * that tests keep changing while the watchdog runs, so it is atomic.
 */
#if !defined(_WIN32)
/* Must come before every system header, or a strict C mode may hide the POSIX declarations used
   below. */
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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

static const char* self_path = "";
/* Only the pointer is stored, so a name must stay valid until another replaces it. */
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

/* The record is filled before the thread is created, because thread_main may read it at once. */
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
    if (pthread_create(&thread->handle, NULL, thread_main, thread) != 0) {
        free(thread);
        return NULL;
    }
#endif
    return thread;
}

/* Frees the record only after the thread has ended, so each thread is joined once and its pointer
   not used again. */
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
    /* Split so that the nanoseconds stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    /* An interrupted nanosleep writes the remaining time back into pause, so the loop sleeps only
       the rest. */
    while (nanosleep(&pause, &pause) != 0) {
    }
#endif
}

#if defined(_WIN32)
static HANDLE open_inheritable(const char* path, int for_writing) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, TRUE};
    return CreateFileA(path, for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &attributes, for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}
#endif

int test_process_start(test_process* process, const char* const* arguments, const char* stdin_path,
                       const char* stdout_path, int close_stdin) {
#if defined(_WIN32)
    char line[2048];
    size_t used = (size_t)snprintf(line, sizeof line, "\"%s\"", self_path);
    /* snprintf returns the length it needed, so a cut-off line pushes used to the buffer size or
       beyond and is refused below instead of run. */
    for (const char* const* argument = arguments; *argument && used < sizeof line; ++argument)
        used += (size_t)snprintf(line + used, sizeof line - used, " \"%s\"", *argument);
    if (used >= sizeof line || close_stdin)
        return -1;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    BOOL inherit = FALSE;
    if (stdin_path || stdout_path) {
        inherit = TRUE;
        /* With this flag the child takes all three handles from startup, so a stream without a
           path gets the parent's own. */
        startup.dwFlags = STARTF_USESTDHANDLES;
        in = stdin_path ? open_inheritable(stdin_path, 0) : GetStdHandle(STD_INPUT_HANDLE);
        out = stdout_path ? open_inheritable(stdout_path, 1) : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info;
    const BOOL started = CreateProcessA(NULL, line, NULL, NULL, inherit, 0, NULL, NULL, &startup, &info);
    /* The child holds inherited copies by now. Only handles opened here are closed, not the
       parent's standard ones. */
    if (stdin_path && in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (stdout_path && out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (!started)
        return -1;
    CloseHandle(info.hThread);
    process->id = (intptr_t)info.hProcess;
    return 0;
#else
    /* Five slots: the program, up to three arguments and the closing NULL. */
    char* argv[5] = {(char*)self_path, NULL, NULL, NULL, NULL};
    for (int i = 0; i < 3 && arguments[i]; ++i)
        argv[i + 1] = (char*)arguments[i];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_stdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    if (stdin_path)
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    if (stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    /* posix_spawn returns the error number itself. A failure after the child exists may instead
       show as exit code 127 in the wait. */
    const int error = posix_spawn(&pid, self_path, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    process->id = (intptr_t)pid;
    return 0;
#endif
}

int test_process_wait(test_process* process, unsigned seconds) {
#if defined(_WIN32)
    HANDLE handle = (HANDLE)process->id;
    if (WaitForSingleObject(handle, seconds * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(handle, 99);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
        return -1;
    }
    DWORD code = 1;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    return (int)code;
#else
    const pid_t pid = (pid_t)process->id;
    /* Polls every 10 ms, so 2 seconds make 200 tries; 0 seconds kills the child without polling. */
    for (unsigned tick = 0; tick < seconds * 100; ++tick) {
        int status = 0;
        /* waitpid gives 0 while the child runs. Death by signal 9 is reported as 137. */
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        test_sleep_ms(10);
    }
    kill(pid, SIGKILL);
    /* Collects the killed child so that no zombie remains. */
    waitpid(pid, NULL, 0);
    return -1;
#endif
}

static void watchdog(void* unused) {
    (void)unused;
    test_sleep_ms(watchdog_seconds * 1000);
    fprintf(stderr, "c_api_tests: watchdog: case %s is still running after %u s\n", atomic_load(&current_case),
            watchdog_seconds);
    fflush(stderr);
    /* _Exit skips exit handlers and stream flushing, which a stuck case could block. */
    _Exit(3);
}

/* Both values are set before the thread that reads them starts. Zero seconds means no watchdog. */
void test_support_init(const char* self, unsigned seconds) {
    self_path = self;
    watchdog_seconds = seconds;
    if (seconds)
        test_thread_start(watchdog, NULL);
}

void test_set_case(const char* name) {
    atomic_store(&current_case, name);
}
