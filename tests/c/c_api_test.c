/* The C interface, used from C: each stream kind, bit fields, pipes, the
   standard streams, the channel (in one process, and between two processes
   with a C listener), names, and the status codes and messages of the
   failures. Run without arguments; the other modes are its child process:
     c_api_tests --channel-peer NAME   the client end of a channel: echoes
                                       every message reversed, exits 0 when
                                       its listener heard each one
     c_api_tests --std-copy            copies standard input to output
     c_api_tests --expect-no-stdin     exits 0 when it has no standard input
     c_api_tests --exit-with N         exits with N
     c_api_tests --sleep               waits to be killed
     c_api_tests --listener-misuse WHAT PATH
                                       a listener that calls WHAT on its own
                                       channel; standard error goes to PATH
*/
#if !defined(_WIN32)
/* mkdtemp, setenv */
#define _POSIX_C_SOURCE 200809L
#endif
#include <OrvaneIO/orvane.h>

#include "c_test_support.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* ---- checks ------------------------------------------------------------ */

static int case_failures = 0;

/* A failure is counted and printed but the case goes on, so one run shows several faults. That is
   why callers test a handle for null themselves before using it after a create that may have
   failed. */
static void check(int ok, const char* what, int line) {
    if (!ok) {
        ++case_failures;
        fprintf(stderr, "c_api_test.c:%d: check failed: %s\n", line, what);
    }
}

/* The last message is printed with the mismatch because the status alone rarely tells the cause.
   When the call succeeded unexpectedly, that text belongs to an earlier failure, since success
   does not clear it. */
static void check_status(int status, int expected, const char* what, int line) {
    if (status != expected) {
        ++case_failures;
        fprintf(stderr, "c_api_test.c:%d: %s gave %s, expected %s (last message: %s)\n", line, what,
                orvane_status_name(status), orvane_status_name(expected), orvane_last_error_message());
    }
}

/* The comparison with 0 turns pointers and wide integers into the int that check() takes; passing
   a 64-bit value directly could lose its high bits. The macro is an expression without a
   semicolon, so it can stand as the unbraced branch of an if/else. */
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)
/* The call is evaluated once, as an argument of check_status(), and the # keeps its source text
   for the report. */
#define CHECK_STATUS(call, expected) check_status((call), (expected), #call, __LINE__)
/* The argument passes through a second macro, so macros inside it, such as NULL, are already
   expanded in the text that a failure prints. */
#define CHECK_OK(call) CHECK_STATUS(call, ORVANE_OK)
/* The last message holds `text`. */
#define CHECK_MESSAGE(text) check(strstr(orvane_last_error_message(), (text)) != NULL, "message has " text, __LINE__)

/* Fails the case unless the message holds `text` (a run-time string). */
static void check_message_has(const char* text, int line) {
    /* CHECK_MESSAGE joins its argument to a string literal at compile time, so it cannot take a
       path or a pipe name made while running. This function serves those, and prints both texts
       since neither is known from the source. */
    if (!strstr(orvane_last_error_message(), text)) {
        ++case_failures;
        fprintf(stderr, "c_api_test.c:%d: message \"%s\" lacks \"%s\"\n", line, orvane_last_error_message(), text);
    }
}

/* snprintf cuts off what does not fit and still ends the text with a zero. A generated pipe name
   has 45 characters, so with the longest suffix used on one, ".bytes", it needs 52 bytes of the
   128 that callers give. */
static void make_name(char* out, size_t size, const char* base, const char* suffix) {
    snprintf(out, size, "%s%s", base, suffix);
}

/* Returns null, with the failure already counted, when no name could be made. The caller owns the
   name and gives it back with orvane_free. */
static char* fresh_pipe_name(void) {
    char* name = NULL;
    CHECK_OK(orvane_generate_pipe_name(&name));
    return name;
}

/* ---- status, arguments, messages ---------------------------------------- */

static void test_status_and_arguments(void) {
    /* Pairs each status with the text expected from orvane_status_name. The last row, -100, stands
       for a value outside the set: it must give a printable text, since check_status() passes
       whatever number it got. */
    static const struct {
        int status;
        const char* name;
    } names[] = {{ORVANE_OK, "ORVANE_OK"},
                 {ORVANE_E_INVALID_ARGUMENT, "ORVANE_E_INVALID_ARGUMENT"},
                 {ORVANE_E_IO, "ORVANE_E_IO"},
                 {ORVANE_E_BROKEN_PIPE, "ORVANE_E_BROKEN_PIPE"},
                 {ORVANE_E_CANCELLED, "ORVANE_E_CANCELLED"},
                 {ORVANE_E_CLOSED, "ORVANE_E_CLOSED"},
                 {ORVANE_E_NO_MEMORY, "ORVANE_E_NO_MEMORY"},
                 {ORVANE_E_UNSUPPORTED, "ORVANE_E_UNSUPPORTED"},
                 {ORVANE_E_UNAVAILABLE, "ORVANE_E_UNAVAILABLE"},
                 {ORVANE_E_FAILED, "ORVANE_E_FAILED"},
                 {ORVANE_E_TIMED_OUT, "ORVANE_E_TIMED_OUT"},
                 {ORVANE_E_NO_SERVER, "ORVANE_E_NO_SERVER"},
                 {ORVANE_E_BUSY, "ORVANE_E_BUSY"},
                 {ORVANE_E_ACCESS_DENIED, "ORVANE_E_ACCESS_DENIED"},
                 {ORVANE_E_BAD_NAME, "ORVANE_E_BAD_NAME"},
                 {ORVANE_E_WOULD_BLOCK, "ORVANE_E_WOULD_BLOCK"},
                 {-100, "unknown status"}};
    /* All rows share this one line number, so a failure here does not tell which row was wrong. */
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        CHECK(strcmp(orvane_status_name(names[i].status), names[i].name) == 0);

    uint64_t count = 0;
    /* The handle is null while every other argument is usable, so the refusal can come only from
       the handle. The message must begin with the function that was called. */
    CHECK_STATUS(orvane_input_read(NULL, &count, 1, &count), ORVANE_E_INVALID_ARGUMENT);
    CHECK_MESSAGE("orvane_input_read: ");
    /* A pointer that is not null but is no stream either. The create must overwrite it with null
       when it fails; if it left the variable alone, a caller would go on to use a handle that does
       not exist. It is compared here and not dereferenced. */
    orvane_input* input = (orvane_input*)&count;
    CHECK_STATUS(orvane_input_create_memory(NULL, 4, &input), ORVANE_E_INVALID_ARGUMENT);
    CHECK(input == NULL);
    char* name = fresh_pipe_name();
    /* 7 is neither of the protocols used here. An argument refused by the library carries no
       system error code, hence the 0 expected below. */
    CHECK_STATUS(orvane_input_create_pipe(name, 1, 7, &input), ORVANE_E_INVALID_ARGUMENT);
    CHECK_MESSAGE("protocol");
    CHECK(orvane_last_error_code() == 0);
    orvane_free(name);
    /* Releasing nothing is allowed. */
    orvane_input_release(NULL);
    /* Each release function has to accept null, because the clean-up paths of the later cases pass
       handles that were never created. */
    orvane_output_release(NULL);
    orvane_channel_release(NULL);
    orvane_bit_reader_release(NULL);
    orvane_bit_writer_release(NULL);
    orvane_free(NULL);
}

/* A failure on one thread leaves another thread's message alone, and a
   successful call leaves it too. */
struct other_thread_result {
    /* Carries a status and a copy of the message from the helper thread to the main one. The copy
       is needed because the main thread, asking for the last message, gets its own. */
    int status;
    char message[256];
};

/* Fails on purpose with a path whose folder does not exist. The file name "other-thread" marks the
   message, so the main thread can tell it from its own. */
static void fail_on_other_thread(void* raw) {
    struct other_thread_result* result = (struct other_thread_result*)raw;
    orvane_input* input = NULL;
    result->status = orvane_input_create_file("/no/such/folder/other-thread", &input);
    snprintf(result->message, sizeof result->message, "%s", orvane_last_error_message());
}

static void test_last_message_is_per_thread(void) {
    orvane_input* input = NULL;
    /* One byte at a null address is refused, which leaves a known message on this thread. The same
       call with a size of 0 succeeds further down. */
    CHECK_STATUS(orvane_input_create_memory(NULL, 1, &input), ORVANE_E_INVALID_ARGUMENT);
    char mine[256];
    /* A copy is kept, so the comparisons below are between two texts and not between the library's
       storage and itself. */
    snprintf(mine, sizeof mine, "%s", orvane_last_error_message());
    CHECK(strstr(mine, "orvane_input_create_memory") != NULL);

    struct other_thread_result result = {0, ""};
    /* The join comes before result is read: it guarantees that the helper has finished writing
       there, and that the local variable outlives its use by that thread. */
    test_thread_join(test_thread_start(fail_on_other_thread, &result));
    CHECK(result.status == ORVANE_E_IO);
    CHECK(strstr(result.message, "other-thread") != NULL);
    CHECK(strcmp(orvane_last_error_message(), mine) == 0);

    /* A successful create must not clear or replace the message, so the text from the first
       failure is still expected after it. */
    CHECK_OK(orvane_input_create_memory(NULL, 0, &input));
    orvane_input_release(input);
    CHECK(strcmp(orvane_last_error_message(), mine) == 0);
}

/* ---- random-access streams ---------------------------------------------- */

static void test_memory_and_string_inputs(void) {
    /* Runs the same steps over both kinds, 0 for memory and 1 for string, since they must agree on
       sizes, positions, ends and errors. They differ in whether the input keeps its own copy of
       the bytes. */
    for (int kind = 0; kind < 2; ++kind) {
        char text[] = "hello";
        orvane_input* input = NULL;
        if (kind == 0)
            CHECK_OK(orvane_input_create_memory(text, 5, &input));
        else
            CHECK_OK(orvane_input_create_string(text, 5, &input));
        if (!input)
            continue;
        /* A string input reads its own copy. */
        if (kind == 1)
            memcpy(text, "HELLO", 5);
        char buffer[16] = {0};
        uint64_t count = 0, value = 0;
        /* The size is that of the whole data and does not shrink while reading. */
        CHECK_OK(orvane_input_get_size(input, &value));
        CHECK(value == 5);
        /* The reads walk through the 5 bytes: 3 give "hel" and leave the position at 3, a request
           for 16 then gives the remaining 2, and the next one gives 0. The end of the data is
           success with a count of 0, not an error. */
        CHECK_OK(orvane_input_read(input, buffer, 3, &count));
        CHECK(count == 3 && memcmp(buffer, "hel", 3) == 0);
        /* No buffer for no bytes, inside the data and at its end. */
        count = 7;
        CHECK_OK(orvane_input_read(input, NULL, 0, &count));
        CHECK(count == 0);
        /* The empty read must not have moved the position, which is still 3. */
        CHECK_OK(orvane_input_get_position(input, &value));
        CHECK(value == 3);
        CHECK_OK(orvane_input_read(input, buffer, sizeof buffer, &count));
        CHECK(count == 2 && memcmp(buffer, "lo", 2) == 0);
        CHECK_OK(orvane_input_read(input, buffer, sizeof buffer, &count));
        CHECK(count == 0);
        CHECK_OK(orvane_input_read(input, NULL, 0, &count));
        CHECK(count == 0);
        /* The position just after the last byte, equal to the size, is allowed. One more, 6, is
           refused, and the failed call must leave the position at 5. */
        CHECK_OK(orvane_input_set_position(input, 5));

        CHECK_STATUS(orvane_input_set_position(input, 6), ORVANE_E_IO);
        CHECK_MESSAGE("orvane_input_set_position: ");
        CHECK_MESSAGE("IOException");
        CHECK_MESSAGE("position 6 is beyond the end");
        CHECK_OK(orvane_input_get_position(input, &value));
        CHECK(value == 5);
        /* Nothing to cancel: the next read is unaffected. */
        CHECK_OK(orvane_input_cancel(input));
        CHECK_OK(orvane_input_set_position(input, 0));
        /* Reading after both the failure and the cancel shows that neither left the stream
           unusable. */
        CHECK_OK(orvane_input_read(input, buffer, 1, &count));
        CHECK(count == 1 && buffer[0] == 'h');
        orvane_input_release(input);

        /* An empty input over no data. */
        input = NULL;
        if (kind == 0)
            CHECK_OK(orvane_input_create_memory(NULL, 0, &input));
        else
            CHECK_OK(orvane_input_create_string(NULL, 0, &input));
        /* Set to 7 so that a call that forgets to write the count is noticed. */
        count = 7;
        CHECK_OK(orvane_input_read(input, NULL, 0, &count));
        CHECK(count == 0);
        orvane_input_release(input);
    }
}

/* Covers overwriting, shrinking and refused sizes of an output that collects its bytes in memory.
   orvane_output_get_string hands out a buffer of its own, which the caller frees. */
static void test_string_output(void) {
    orvane_output* output = NULL;
    CHECK_OK(orvane_output_create_string(&output));
    if (!output)
        return;
    uint64_t count = 0, value = 0;
    CHECK_OK(orvane_output_write(output, "hello world", 11, &count));
    CHECK(count == 11);
    /* Position 6 is the "w" of "hello world". Writing one byte there replaces it and leaves the
       length at 11, as a write inside the data does not insert or cut. */
    CHECK_OK(orvane_output_set_position(output, 6));
    CHECK_OK(orvane_output_write(output, "W", 1, &count));
    void* data = NULL;
    CHECK_OK(orvane_output_get_string(output, &data, &value));
    /* strcmp needs a zero after the data, so the returned buffer must have one beyond the 11 bytes
       that the size reports. */
    CHECK(value == 11 && data && strcmp((const char*)data, "hello World") == 0);
    orvane_free(data);

    /* After the write at 6 the position was 7. Cutting the string to 5 bytes must pull it back to
       the new end, or the next write would start outside the data. */
    CHECK_OK(orvane_output_set_size(output, 5));
    CHECK_OK(orvane_output_get_position(output, &value));
    CHECK(value == 5);
    /* A string output refuses a position beyond its end, here 9 of 5, while a file output accepts
       one and fills the gap. */
    CHECK_STATUS(orvane_output_set_position(output, 9), ORVANE_E_IO);
    CHECK_MESSAGE("position 9 is beyond the end");

    /* A size no string can reach, and (outside the sanitizers, which end
       the process instead of failing an allocation) one that memory cannot
       hold: the string stays as it was. */
    CHECK_STATUS(orvane_output_set_size(output, UINT64_MAX / 2), ORVANE_E_NO_MEMORY);
#if !defined(ORVANE_TEST_SANITIZED)
    /* This is 2 to the power of 61, well below the size refused above, so it tests a failed
       allocation and not the length limit. */
    CHECK_STATUS(orvane_output_set_size(output, (uint64_t)1 << 61), ORVANE_E_NO_MEMORY);
    CHECK_MESSAGE("out of memory");
#endif
    CHECK_OK(orvane_output_get_size(output, &value));
    CHECK(value == 5);
    orvane_output_release(output);

    /* A null output collects nothing, so asking it for a string is unsupported and not merely an
       empty answer. */
    CHECK_OK(orvane_output_create_null("nowhere", &output));
    CHECK_STATUS(orvane_output_get_string(output, &data, &value), ORVANE_E_UNSUPPORTED);
    orvane_output_release(output);
}

/* Writes a file with a gap in it, reads it back, then checks the errors for paths that cannot be
   created or opened. The file is removed halfway, as the later steps need the same path to be
   missing. */
static void test_file_streams(void) {
    char* path = NULL;
    CHECK_OK(orvane_generate_temp_file_name(&path));
    if (!path)
        return;
    orvane_output* output = NULL;
    CHECK_OK(orvane_output_create_file(path, &output));
    uint64_t count = 0, value = 0;
    CHECK_OK(orvane_output_write(output, "0123456789", 10, &count));
    CHECK(count == 10);
    /* The ten bytes are cut to "0123", then the position is set to 6, two past the end. Writing
       "xy" there makes the size 8, and bytes 4 and 5, which were cut off, must read as zeros and
       not as the old "45". */
    CHECK_OK(orvane_output_set_size(output, 4));
    CHECK_OK(orvane_output_set_position(output, 6));
    CHECK_OK(orvane_output_write(output, "xy", 2, &count));
    CHECK_OK(orvane_output_get_size(output, &value));
    CHECK(value == 8);
    /* Released before the file is opened for reading, so nothing remains pending in the output. */
    orvane_output_release(output);

    orvane_input* input = NULL;
    CHECK_OK(orvane_input_create_file(path, &input));
    char buffer[16];
    CHECK_OK(orvane_input_get_size(input, &value));
    CHECK(value == 8);
    CHECK_OK(orvane_input_read(input, buffer, sizeof buffer, &count));
    /* memcmp with an explicit 8 is used because the expected bytes contain zeros, at which a
       string comparison would stop. */
    CHECK(count == 8 && memcmp(buffer, "0123\0\0xy", 8) == 0);
    /* Past the end is accepted; the read then gives nothing. */
    CHECK_OK(orvane_input_set_position(input, 100));
    CHECK_OK(orvane_input_read(input, buffer, sizeof buffer, &count));
    CHECK(count == 0);
    orvane_input_release(input);

    /* A file below a file cannot be created: the message names the path. */
    char below[1024];
    /* The path is a regular file at this point, so a name below it can have no parent folder. */
    make_name(below, sizeof below, path, "/sub/file");
    CHECK_STATUS(orvane_output_create_file(below, &output), ORVANE_E_IO);
    CHECK(output == NULL);
    check_message_has(below, __LINE__);
    /* From here the path names nothing, which the next check relies on. */
    remove(path);

    /* A missing file: its name, the fixed description and the system's
       text. */
    input = (orvane_input*)&value;
    /* The variable holds a non-null value beforehand, to show that the failing create sets it to
       null. */
    CHECK_STATUS(orvane_input_create_file(path, &input), ORVANE_E_IO);
    CHECK(input == NULL);
    CHECK_MESSAGE("orvane_input_create_file: ");
    CHECK_MESSAGE("Can not open file for reading");
    check_message_has(path, __LINE__);
    CHECK_MESSAGE("No such file");

#if defined(_WIN32)
    /* A name that is not UTF-8 ("Zürich" in code page 1252) names no file
       on Windows: the stream failure, not any other. */
    char ansi[1024];
    /* The hexadecimal escape ends at the "r", which is no hexadecimal digit, so it makes the
       single byte 0xFC. That byte cannot occur in UTF-8. */
    make_name(ansi, sizeof ansi, path, "-Z\xfcrich");
    CHECK_STATUS(orvane_output_create_file(ansi, &output), ORVANE_E_IO);
    CHECK(output == NULL);
    CHECK_STATUS(orvane_input_create_file(ansi, &input), ORVANE_E_IO);
    CHECK(input == NULL);
#endif
    orvane_free(path);

#if !defined(_WIN32)
    /* A full disk: the flush of the write fails. */
    CHECK_OK(orvane_output_create_file("/dev/full", &output));
    /* On this device opening works and writing fails for lack of space. The error must come from
       the write itself, not be held back until the release, which returns no status. */
    CHECK_STATUS(orvane_output_write(output, "data", 4, &count), ORVANE_E_IO);
    CHECK_MESSAGE("orvane_output_write: ");
    CHECK_MESSAGE("No space left on device");
    orvane_output_release(output);
#endif
}

/* Null streams accept each call and do nothing: reads give 0 bytes, writes take 0, and position
   and size stay 0 whatever they are set to. The paths given at creation do not have to exist. */
static void test_null_streams(void) {
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    CHECK_OK(orvane_input_create_null("some/path", &input));
    CHECK_OK(orvane_output_create_null("other/path", &output));
    char buffer[4];
    /* Both start at 9, so the zeros expected below must have been written by the calls. */
    uint64_t count = 9, value = 9;
    CHECK_OK(orvane_input_read(input, buffer, sizeof buffer, &count));
    CHECK(count == 0);
    CHECK_OK(orvane_input_set_position(input, 50));
    CHECK_OK(orvane_input_get_position(input, &value));
    CHECK(value == 0);
    CHECK_OK(orvane_output_write(output, "abc", 3, &count));
    /* A null output reports 0 bytes taken and still gives ORVANE_OK. A channel writing to such an
       output turns that into a broken pipe, as a later case shows. */
    CHECK(count == 0);
    CHECK_OK(orvane_output_set_size(output, 10));
    CHECK_OK(orvane_output_get_size(output, &value));
    CHECK(value == 0);
    orvane_input_release(input);
    orvane_output_release(output);
}

/* ---- bits ---------------------------------------------------------------- */

static void test_bits(void) {
    /* Writes bit fields into a string, checks the packed bytes, and reads the same fields back.
       Bits fill each byte from its highest bit down, and a field may cross a byte boundary. */
    orvane_output* output = NULL;
    CHECK_OK(orvane_output_create_string(&output));
    orvane_bit_writer* writer = NULL;
    CHECK_OK(orvane_bit_writer_create(output, &writer));
    /* The writer holds its own reference to the output. */
    CHECK_OK(orvane_bit_writer_write_bits(writer, 0x5, 3));
    CHECK_OK(orvane_bit_writer_write_bits(writer, 0xAB, 12)); /* 4 zero bits, then 0xAB */
    /* A field has at most 64 bits, the width of the value. The refused call must write nothing, as
       the three expected bytes prove. */
    CHECK_STATUS(orvane_bit_writer_write_bits(writer, 1, 65), ORVANE_E_INVALID_ARGUMENT);
    /* Needed before whole bytes are written: 15 bits are out, and the flush completes the byte so
       that "Z" lands on a boundary. */
    CHECK_OK(orvane_bit_writer_flush(writer));
    CHECK_OK(orvane_bit_writer_write_data(writer, "Z", 1));
    orvane_bit_writer_release(writer);

    void* data = NULL;
    uint64_t size = 0;
    CHECK_OK(orvane_output_get_string(output, &data, &size));
    orvane_output_release(output);
    const unsigned char expected[] = {0xA1, 0x56, 'Z'};
    CHECK(size == 3 && memcmp(data, expected, 3) == 0);

    orvane_input* input = NULL;
    CHECK_OK(orvane_input_create_string(data, size, &input));
    /* Can be freed at once, because a string input reads its own copy. */
    orvane_free(data);
    orvane_bit_reader* reader = NULL;
    CHECK_OK(orvane_bit_reader_create(input, &reader));
    /* The bit reader keeps its own reference, so dropping this one leaves the input alive until
       the reader is released. */
    orvane_input_release(input);
    uint64_t value = 0, left = 0;
    CHECK_OK(orvane_bit_reader_bits_left(reader, &left));
    /* Three bytes are 24 bits. After the fields of 3 and 12 bits, 9 remain; skipping the padding
       bit leaves 8, which are the "Z", and one more bit is then an error. */
    CHECK(left == 24);
    CHECK_OK(orvane_bit_reader_read(reader, 3, &value));
    CHECK(value == 0x5);
    CHECK_OK(orvane_bit_reader_read(reader, 12, &value));
    CHECK(value == 0xAB);
    /* The width is checked before the bits that are left, so this is an argument error although
       only 9 bits remain. It must not consume any of them. */
    CHECK_STATUS(orvane_bit_reader_read(reader, 65, &value), ORVANE_E_INVALID_ARGUMENT);
    CHECK_OK(orvane_bit_reader_skip_to_byte(reader));
    CHECK_OK(orvane_bit_reader_read(reader, 8, &value));
    CHECK(value == 'Z');
    CHECK_STATUS(orvane_bit_reader_read(reader, 1, &value), ORVANE_E_IO);
    CHECK_MESSAGE("orvane_bit_reader_read: ");
    orvane_bit_reader_release(reader);
}

/* ---- pipes --------------------------------------------------------------- */

static void test_pipe_transfers(void) {
    /* Runs the same transfer under both protocols. They differ in how a read larger or smaller
       than what has arrived is answered, not in the bytes or in how the pipe ends. */
    const int protocols[] = {ORVANE_PROTOCOL_DEFAULT, ORVANE_PROTOCOL_RAW};
    for (int p = 0; p < 2; ++p) {
        char* name = fresh_pipe_name();
        orvane_output* writer = NULL;
        orvane_input* reader = NULL;
        /* The second argument is 1 for the server end, which makes the pipe, and 0 for a client,
           which joins an existing one. The server has to come first, and its creation must not
           wait for a client, as the same thread opens both. */
        CHECK_OK(orvane_output_create_pipe(name, 1, protocols[p], &writer));
        CHECK_OK(orvane_input_create_pipe(name, 0, protocols[p], &reader));
        orvane_free(name);
        if (!writer || !reader) {
            /* Either handle may be null here, which the release functions accept. */
            orvane_output_release(writer);
            orvane_input_release(reader);
            continue;
        }
        uint64_t count = 0;
        char buffer[200];
        /* A pipe cannot tell how much data it will carry. The bit reader, which reports the bits
           left, is refused on it as well. */
        CHECK_STATUS(orvane_input_get_size(reader, &count), ORVANE_E_UNSUPPORTED);
        orvane_bit_reader* bits = NULL;
        CHECK_STATUS(orvane_bit_reader_create(reader, &bits), ORVANE_E_UNSUPPORTED);

        /* Written before anyone reads, on the same thread, so the pipe itself must hold these 10
           bytes or the write would not return. */
        CHECK_OK(orvane_output_write(writer, "0123456789", 10, &count));
        CHECK(count == 10);
        /* Default waits for the whole request; Raw hands out one chunk. */
        CHECK_OK(orvane_input_read(reader, buffer, protocols[p] == ORVANE_PROTOCOL_RAW ? sizeof buffer : 10, &count));
        CHECK(count == 10 && memcmp(buffer, "0123456789", 10) == 0);

        /* The writer gone: the end of the data, then a closed pipe. */
        orvane_output_release(writer);
        /* The end is reported once as success with 0 bytes, so a reading loop can stop normally.
           Reading on after that is a mistake of the caller and gives ORVANE_E_CLOSED. */
        CHECK_OK(orvane_input_read(reader, buffer, 10, &count));
        CHECK(count == 0);
        CHECK_STATUS(orvane_input_read(reader, buffer, 10, &count), ORVANE_E_CLOSED);
        CHECK_MESSAGE("orvane_input_read: Pipe is invalid");
        /* System texts can contain line breaks; the message must be a single line. */
        CHECK(strchr(orvane_last_error_message(), '\n') == NULL);
        orvane_input_release(reader);
    }
}

/* Covers the two ways of having no peer: one that has left, noticed when writing, and one that
   never existed, noticed when opening. */
static void test_pipe_broken_and_missing(void) {
    char* name = fresh_pipe_name();
    orvane_output* writer = NULL;
    orvane_input* reader = NULL;
    CHECK_OK(orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &writer));
    CHECK_OK(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &reader));
    uint64_t count = 0;
    char byte = 'x';
    CHECK_OK(orvane_output_write(writer, &byte, 1, &count));
    /* One byte goes all the way through first, so the failure below comes from a connection that
       did work. */
    CHECK_OK(orvane_input_read(reader, &byte, 1, &count));
    orvane_input_release(reader);
    /* The reader gone: a write soon fails as a broken pipe, then the pipe
       is closed. */
    int status = ORVANE_OK;
    /* A write may still succeed before the loss is noticed, so the loop goes on until the first
       failure. The limit of 1000 keeps it finite, and if no write failed, the status check below
       reports ORVANE_OK. */
    for (int i = 0; i < 1000 && status == ORVANE_OK; ++i)
        status = orvane_output_write(writer, "data", 4, &count);
    CHECK_STATUS(status, ORVANE_E_BROKEN_PIPE);
    CHECK_MESSAGE("orvane_output_write: the reader has gone");
    /* The broken pipe is reported once; afterwards the handle counts as closed, as on the reading
       side after the end. */
    CHECK_STATUS(orvane_output_write(writer, "data", 4, &count), ORVANE_E_CLOSED);
    orvane_output_release(writer);
    orvane_free(name);

    /* No server has created this pipe: the message names it, and the
       system's code with its text. */
    name = fresh_pipe_name();
    /* Points at something that is not null, so that the reset by the failing open can be seen. */
    reader = (orvane_input*)&count;
    CHECK_STATUS(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &reader), ORVANE_E_NO_SERVER);
    CHECK(reader == NULL);
    CHECK_MESSAGE("orvane_input_create_pipe: ");
    check_message_has(name, __LINE__);
    CHECK_MESSAGE("IOException");
    CHECK_MESSAGE("error 2 (ERROR_FILE_NOT_FOUND): no server has created the pipe");
    /* The code is the Windows number on all platforms, so callers can compare it without knowing
       the system underneath. */
    CHECK(orvane_last_error_code() == 2);
    CHECK_STATUS(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_RAW, &writer), ORVANE_E_NO_SERVER);
    check_message_has(name, __LINE__);
    orvane_free(name);
}

/* Each cause a caller acts on when a pipe cannot be opened has its status
   and code: a connect loop retries on the first two and gives up on the
   others. */
static void test_pipe_open_causes(void) {
    /* Walks through the causes busy, bad name and access denied, checking status and numeric code
       together, and last that a failure without a system cause resets the code. */
    char* name = fresh_pipe_name();
    orvane_input *server = NULL, *input = NULL;
    orvane_output *client = NULL, *output = NULL;
    CHECK_OK(orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &server));
    /* Takes the single place this server has, so the second client below finds it busy. */
    CHECK_OK(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &client));
    /* The server has its client. */
    CHECK_STATUS(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &output), ORVANE_E_BUSY);
    CHECK(orvane_last_error_code() == 231);
    CHECK_MESSAGE("error 231 (ERROR_PIPE_BUSY)");
    /* Another server has the name. Windows refuses a second first instance
       as access denied, Wine as busy. */
#if defined(_WIN32)
    const int second = orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &output);
    /* Status and code are checked as pairs: a busy status with code 5, or the reverse, would be
       wrong on either system. */
    CHECK((second == ORVANE_E_ACCESS_DENIED && orvane_last_error_code() == 5) ||
          (second == ORVANE_E_BUSY && orvane_last_error_code() == 231));
#else
    CHECK_STATUS(orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &output), ORVANE_E_BUSY);
    CHECK(orvane_last_error_code() == 231);
#endif
    /* Both ends are released before the name is freed and the variables are used again for other
       pipes. */
    orvane_output_release(client);
    orvane_input_release(server);
    orvane_free(name);

    /* Not a pipe name at all. */
    uint64_t chunk = 0;
    CHECK_STATUS(orvane_duplex_pipe_create("not-a-pipe", 1, ORVANE_PROTOCOL_RAW, &input, &output, &chunk),
                 ORVANE_E_BAD_NAME);
    CHECK(orvane_last_error_code() == 123);
    CHECK_MESSAGE("error 123 (ERROR_INVALID_NAME)");
    /* Names are UTF-8: bytes that are not (Latin-1, a character cut short,
       an overlong form, a surrogate) are a bad name on every platform. */
    static const char* const not_utf8[] = {"\\\\.\\pipe\\caf\xE9", "\\\\.\\pipe\\caf\xC3", "\\\\.\\pipe\\\xC0\xAF",
                                           "\\\\.\\pipe\\\xED\xA0\x80"};
    /* Each text is tried as a server end and as a client end, since both have to convert the name. */
    for (size_t i = 0; i < sizeof not_utf8 / sizeof not_utf8[0]; ++i) {
        CHECK_STATUS(orvane_input_create_pipe(not_utf8[i], 1, ORVANE_PROTOCOL_DEFAULT, &input), ORVANE_E_BAD_NAME);
        CHECK(orvane_last_error_code() == 123);
        /* The wait of 600000 ms, ten minutes, must not start: a bad name can never turn into a
           good one, so the call has to fail at once instead of waiting for a server. */
        CHECK_STATUS(orvane_output_create_pipe_ex(not_utf8[i], 0, ORVANE_PROTOCOL_RAW, 600000, &output),
                     ORVANE_E_BAD_NAME);
        CHECK(orvane_last_error_code() == 123);
    }

#if defined(_WIN32)
    /* Refused: a client that would read a pipe whose server only reads. */
    name = fresh_pipe_name();
    /* Both ends here are inputs, so neither could send. The client asks for read access that a
       reading server does not offer. */
    CHECK_OK(orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &server));
    CHECK_STATUS(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &input), ORVANE_E_ACCESS_DENIED);
    CHECK(orvane_last_error_code() == 5);
    orvane_input_release(server);
    orvane_free(name);
#else
    /* Refused: a pipe folder that others may write to. */
    char folder[] = "/tmp/orvane-c-test-XXXXXX";
    /* mkdtemp replaces the X characters in place, which is why the name is an array and not a
       pointer to a literal. */
    CHECK(mkdtemp(folder) != NULL);
    char unsafe[64];
    make_name(unsafe, sizeof unsafe, folder, "/orvane");
    CHECK(mkdir(unsafe, 0700) == 0);
    /* mkdir applies the process's umask to its mode, so the open permissions have to be set by a
       separate chmod. */
    CHECK(chmod(unsafe, 0777) == 0);
    const char* old = getenv("XDG_RUNTIME_DIR");
    /* Copied because setenv may invalidate the text that getenv returned. */
    char* saved = old ? strdup(old) : NULL;
    /* Sends the library to the folder prepared above, which holds an "orvane" folder that all
       users may write to. */
    setenv("XDG_RUNTIME_DIR", folder, 1);
    name = fresh_pipe_name();
    CHECK_STATUS(orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &server), ORVANE_E_ACCESS_DENIED);
    CHECK(orvane_last_error_code() == 5);
    CHECK_MESSAGE("error 5 (ERROR_ACCESS_DENIED)");
    orvane_free(name);
    /* The variable is put back before anything else runs, because later cases open pipes and start
       child processes that inherit it. A variable that was not set is removed again and not left
       empty. */
    if (saved)
        setenv("XDG_RUNTIME_DIR", saved, 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    free(saved);
    /* The inner folder goes first, as rmdir removes only empty ones. */
    rmdir(unsafe);
    rmdir(folder);
#endif
    /* Other failures have no code of their own. */
    CHECK_STATUS(orvane_input_create_memory(NULL, 1, &input), ORVANE_E_INVALID_ARGUMENT);
    /* The code was 5 or 123 before; it must not linger after a failure that has none, or a connect
       loop would act on an old cause. */
    CHECK(orvane_last_error_code() == 0);
}

/* One pipe carries both directions, each end having an input and an output handle. The same thread
   plays both sides, so each write comes before the read that takes it. */
static void test_duplex_pipe(void) {
    char* name = fresh_pipe_name();
    orvane_input *server_in = NULL, *client_in = NULL;
    orvane_output *server_out = NULL, *client_out = NULL;
    uint64_t chunk = 0, count = 0;
    CHECK_OK(orvane_duplex_pipe_create(name, 1, ORVANE_PROTOCOL_DEFAULT, &server_in, &server_out, &chunk));
    /* The recommended transfer size is handed out through the last argument; the client below
       passes null there, as it is optional. */
    CHECK(chunk == 4096);
    CHECK_OK(orvane_duplex_pipe_create(name, 0, ORVANE_PROTOCOL_DEFAULT, &client_in, &client_out, NULL));
    orvane_free(name);
    if (!server_in || !client_in)
        return;
    char buffer[8];
    CHECK_OK(orvane_output_write(server_out, "ping", 4, &count));
    CHECK_OK(orvane_input_read(client_in, buffer, 4, &count));
    CHECK(count == 4 && memcmp(buffer, "ping", 4) == 0);
    /* "pong" is in the pipe before the server's output is released, and the server's input must
       still deliver it afterwards. */
    CHECK_OK(orvane_output_write(client_out, "pong", 4, &count));
    /* The pipe stays open while either of its handles does. */
    orvane_output_release(server_out);
    CHECK_OK(orvane_input_read(server_in, buffer, 4, &count));
    CHECK(count == 4 && memcmp(buffer, "pong", 4) == 0);
    orvane_input_release(server_in);
    orvane_input_release(client_in);
    orvane_output_release(client_out);
}

/* A server end made on another thread after a pause, for a client that
   waits for it. */
struct late_server {
    /* The name is borrowed from the caller, and output is filled in by the helper thread. The
       caller may read it only after joining that thread. */
    const char* name;
    orvane_output* output;
};

static void create_server_late(void* raw) {
    struct late_server* server = (struct late_server*)raw;
    /* Gives the main thread time to start waiting. The case also holds if the server is ready
       first, so the length of the pause does not decide the result. */
    test_sleep_ms(200);
    CHECK_OK(orvane_output_create_pipe(server->name, 1, ORVANE_PROTOCOL_DEFAULT, &server->output));
}

/* Waits with a time-out: the opens of both ends and the transfers; each
   time-out is ORVANE_E_TIMED_OUT with the count moved before it, and
   leaves the handle usable. */
static void test_timeouts(void) {
    /* Goes through the waits in turn: opening without a peer, a late server, silent and partial
       reads, a late client, a channel, and last the streams that have no time-out. */
    char* name = fresh_pipe_name();
    uint64_t count = 99, chunk = 0;
    char buffer[8];
    /* A non-null value to start with, so that the null expected after the time-out must come from
       the call. */
    orvane_input* reader = (orvane_input*)&count;
    orvane_output* writer = NULL;
    orvane_input* duplex_in = NULL;
    orvane_output* duplex_out = NULL;

    /* No server comes, for each kind of client end, and no client for a
       duplex server end. */
    CHECK_STATUS(orvane_input_create_pipe_ex(name, 0, ORVANE_PROTOCOL_DEFAULT, 100, &reader), ORVANE_E_TIMED_OUT);
    CHECK(reader == NULL);
    CHECK_MESSAGE("orvane_input_create_pipe_ex: ");
    CHECK_MESSAGE("TimeoutException");
    CHECK_STATUS(orvane_output_create_pipe_ex(name, 0, ORVANE_PROTOCOL_RAW, 100, &writer), ORVANE_E_TIMED_OUT);
    CHECK_STATUS(orvane_duplex_pipe_create_ex(name, 0, ORVANE_PROTOCOL_RAW, 100, &duplex_in, &duplex_out, &chunk),
                 ORVANE_E_TIMED_OUT);
    /* A duplex server end waits for its client inside the create and times out there. The input
       server end made later in this case is created without a client, and its first read runs out
       of time instead. */
    CHECK_STATUS(orvane_duplex_pipe_create_ex(name, 1, ORVANE_PROTOCOL_RAW, 100, &duplex_in, &duplex_out, &chunk),
                 ORVANE_E_TIMED_OUT);
    /* None of the failed opens may leave a handle or a chunk size behind. */
    CHECK(duplex_in == NULL && duplex_out == NULL && chunk == 0);
    /* Without a wait, at once: no server. */
    CHECK_STATUS(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &reader), ORVANE_E_NO_SERVER);

    /* A server that comes later is waited for. */
    struct late_server late = {name, NULL};
    test_thread* thread = test_thread_start(create_server_late, &late);
    CHECK(thread != NULL);
    /* The limit of 10000 ms is far above the pause of 200 ms, so a slow machine does not fail the
       case. */
    CHECK_OK(orvane_input_create_pipe_ex(name, 0, ORVANE_PROTOCOL_DEFAULT, 10000, &reader));
    if (thread)
        test_thread_join(thread);
    /* Read after the join, since the helper thread writes it. */
    writer = late.output;
    if (reader && writer) {
        /* A read times out while the peer is silent, keeps what came
           before, and the next read goes on. */
        CHECK_OK(orvane_input_set_timeout(reader, 100));
        CHECK_STATUS(orvane_input_read(reader, buffer, 2, &count), ORVANE_E_TIMED_OUT);
        CHECK(count == 0);
        CHECK_MESSAGE("orvane_input_read: ");
        CHECK_OK(orvane_output_write(writer, "ab", 2, &count));
        /* Four bytes are asked for and two have come. The default protocol waits for the whole
           request, so the time runs out, but the two bytes are handed over and counted. */
        CHECK_STATUS(orvane_input_read(reader, buffer, 4, &count), ORVANE_E_TIMED_OUT);
        CHECK(count == 2 && memcmp(buffer, "ab", 2) == 0);
        CHECK_OK(orvane_output_write(writer, "cd", 2, &count));
        CHECK_OK(orvane_input_read(reader, buffer, 2, &count));
        /* The next read gives "cd" and not "ab" again: bytes delivered along with a time-out have
           been consumed, and a caller that ignores the count would lose them. */
        CHECK(count == 2 && memcmp(buffer, "cd", 2) == 0);
        /* A negative time-out is accepted as a value and not refused as an argument. */
        CHECK_OK(orvane_output_set_timeout(writer, -1));
    }
    orvane_input_release(reader);
    orvane_output_release(writer);
    orvane_free(name);

    /* A server end whose client does not come in time, then does. */
    name = fresh_pipe_name();
    reader = NULL;
    writer = NULL;
    CHECK_OK(orvane_input_create_pipe_ex(name, 1, ORVANE_PROTOCOL_RAW, 100, &reader));
    if (reader) {
        /* No time-out was set on this handle, so the 100 ms given at creation must apply to its
           reads as well. Timing out here must not end the pipe, as the client joins it just after. */
        CHECK_STATUS(orvane_input_read(reader, buffer, 2, &count), ORVANE_E_TIMED_OUT);
        CHECK(count == 0);
        CHECK_OK(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_RAW, &writer));
        CHECK_OK(orvane_output_write(writer, "ok", 2, &count));
        CHECK_OK(orvane_input_read(reader, buffer, 2, &count));
        CHECK(count == 2 && memcmp(buffer, "ok", 2) == 0);
    }
    orvane_input_release(reader);
    orvane_output_release(writer);
    orvane_free(name);

    /* A channel read times out while the peer is silent, then gets the
       message; a channel without a reader has no read time-out. */
    name = fresh_pipe_name();
    orvane_output* peer_out = NULL;
    orvane_input* channel_in = NULL;
    orvane_output* channel_out = NULL;
    orvane_channel *channel = NULL, *direct = NULL;
    /* The peer end is a plain pipe output and not a channel, so the test writes the frame itself,
       byte by byte. */
    CHECK_OK(orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &peer_out));
    CHECK_OK(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &channel_in));
    CHECK_OK(orvane_output_create_null("", &channel_out));
    orvane_free(name);
    if (peer_out && channel_in && channel_out) {
        CHECK_OK(orvane_channel_create(channel_in, channel_out, 1, &channel));
        orvane_input* nothing = NULL;
        CHECK_OK(orvane_input_create_null("", &nothing));
        /* Both channels share channel_out, which works because each one holds a reference of its
           own. */
        CHECK_OK(orvane_channel_create(nothing, channel_out, 0, &direct));
        /* Without a reader thread, a read goes straight to the input, and there is no wait for a
           message that could be limited. */
        CHECK_STATUS(orvane_channel_set_read_timeout(direct, 100), ORVANE_E_UNSUPPORTED);
        orvane_channel_release(direct);
        orvane_input_release(nothing);
        CHECK_OK(orvane_channel_set_read_timeout(channel, 100));
        count = 99;
        CHECK_STATUS(orvane_channel_read(channel, buffer, 2, &count), ORVANE_E_TIMED_OUT);
        CHECK(count == 0);
        CHECK_MESSAGE("orvane_channel_read: ");
        /* A frame is the length of the message in 8 bytes, lowest byte first, followed by the
           message: 2 and then "hi". */
        static const unsigned char frame[] = {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
        CHECK_OK(orvane_output_write(peer_out, frame, sizeof frame, &count));
        /* Raised from 100 ms so that a delay in passing the frame through the reader thread cannot
           fail the check. */
        CHECK_OK(orvane_channel_set_read_timeout(channel, 10000));
        CHECK_OK(orvane_channel_read(channel, buffer, 2, &count));
        CHECK(count == 2 && memcmp(buffer, "hi", 2) == 0);
    }
    orvane_output_release(peer_out);
    /* The handles created above are still held here beside the channel's references, so both have
       to be released. */
    orvane_channel_release(channel);
    orvane_input_release(channel_in);
    orvane_output_release(channel_out);

    /* Only pipes and standard streams have a time-out. */
    orvane_input* memory = NULL;
    orvane_output* string = NULL;
    CHECK_OK(orvane_input_create_memory("x", 1, &memory));
    CHECK_OK(orvane_output_create_string(&string));
    CHECK_STATUS(orvane_input_set_timeout(memory, 10), ORVANE_E_UNSUPPORTED);
    CHECK_STATUS(orvane_output_set_timeout(string, 10), ORVANE_E_UNSUPPORTED);
    /* A null handle is an argument error, checked ahead of the question whether the kind of stream
       supports a time-out. */
    CHECK_STATUS(orvane_input_set_timeout(NULL, 10), ORVANE_E_INVALID_ARGUMENT);
    orvane_input_release(memory);
    orvane_output_release(string);
}

/* Cancels until the waiting read has come back: a cancel that lands before
   the read waits is forgotten. */
struct canceller {
    /* The target of the cancelling thread: the caller sets one of the three pointers and leaves
       the others null. done is atomic because the main thread sets it while the helper reads it. */
    orvane_input* input;
    orvane_output* output;
    orvane_channel* channel;
    atomic_int done;
};

static void cancel_until_done(void* raw) {
    struct canceller* target = (struct canceller*)raw;
    /* Stops soon after done is set. The limit of 1000 rounds of 20 ms, at least 20 seconds, ends
       the thread even if the read never comes back. */
    for (int i = 0; i < 1000 && !atomic_load(&target->done); ++i) {
        /* The pause comes before the first cancel, so the main thread has normally reached its
           read by then. */
        test_sleep_ms(20);
        if (target->input)
            orvane_input_cancel(target->input);
        if (target->output)
            orvane_output_cancel(target->output);
        if (target->channel)
            orvane_channel_cancel(target->channel);
    }
}

/* A waiting read given up by a cancel from another thread: of an input
   pipe, of a channel's reader, and of a duplex pipe through its output
   handle (its cancel reaches the reading direction). */
static void test_cancel(void) {
    enum { kInputPipe, kChannel, kDuplexThroughOutput };
    /* Each round builds a new pipe whose peer stays silent, so a cancel is the one thing that can
       end the read. */
    for (int mode = kInputPipe; mode <= kDuplexThroughOutput; ++mode) {
        char* name = fresh_pipe_name();
        orvane_input *reader = NULL, *peer_in = NULL;
        orvane_output *silent = NULL, *duplex_out = NULL;
        if (mode == kDuplexThroughOutput) {
            CHECK_OK(orvane_duplex_pipe_create(name, 1, ORVANE_PROTOCOL_DEFAULT, &reader, &duplex_out, NULL));
            CHECK_OK(orvane_duplex_pipe_create(name, 0, ORVANE_PROTOCOL_DEFAULT, &peer_in, &silent, NULL));
        } else {
            CHECK_OK(orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &reader));
            CHECK_OK(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &silent));
        }
        orvane_free(name);
        /* One of the two opens failed, so the rest of this round would wait on nothing. The
           remaining handles may be null or not, and all are released. */
        if (!reader || !silent) {
            orvane_input_release(reader);
            orvane_output_release(silent);
            orvane_input_release(peer_in);
            orvane_output_release(duplex_out);
            continue;
        }
        /* Filled in before the thread starts and kept on this stack, so the thread must be joined
           before the round ends. */
        struct canceller target = {NULL, NULL, NULL, 0};
        orvane_channel* channel = NULL;
        orvane_output* sink = NULL;
        if (mode == kChannel) {
            CHECK_OK(orvane_output_create_null("sink", &sink));
            CHECK_OK(orvane_channel_create(reader, sink, 1, &channel));
            target.channel = channel;
        } else if (mode == kDuplexThroughOutput) {
            target.output = duplex_out;
        } else {
            target.input = reader;
        }
        test_thread* thread = test_thread_start(cancel_until_done, &target);
        char buffer[16];
        uint64_t count = 99;
        if (mode == kChannel) {
            CHECK_STATUS(orvane_channel_read(channel, buffer, sizeof buffer, &count), ORVANE_E_CANCELLED);
            CHECK_MESSAGE("orvane_channel_read: the transfer was cancelled");
        } else {
            CHECK_STATUS(orvane_input_read(reader, buffer, sizeof buffer, &count), ORVANE_E_CANCELLED);
            CHECK_MESSAGE("orvane_input_read: the transfer was cancelled");
        }
        /* The count began at 99 and must be 0, as a cancelled read that got nothing has to say so. */
        CHECK(count == 0);
        /* Set before the join; the other way round, the join would wait until the helper had used
           up all its rounds. */
        atomic_store(&target.done, 1);
        test_thread_join(thread);
        if (mode == kChannel) {
            /* The reader has ended: later reads give 0 at once (the first
               may still report a cancel made after the read came back). */
            const int status = orvane_channel_read(channel, buffer, sizeof buffer, &count);
            /* The second read below is stricter: by then the helper has been joined and no new
               cancel can arrive, so only ORVANE_OK is right. */
            CHECK((status == ORVANE_OK || status == ORVANE_E_CANCELLED) && count == 0);
            CHECK_OK(orvane_channel_read(channel, buffer, sizeof buffer, &count));
            CHECK(count == 0);
        } else {
            /* A cancel ends a pipe for good, unlike a time-out, which leaves it usable. */
            CHECK_STATUS(orvane_input_read(reader, buffer, sizeof buffer, &count), ORVANE_E_CLOSED);
        }
        orvane_channel_release(channel);
        orvane_output_release(sink);
        orvane_input_release(reader);
        orvane_output_release(silent);
        orvane_input_release(peer_in);
        orvane_output_release(duplex_out);
    }
}

/* ---- standard streams ------------------------------------------------------ */

static int std_copy(void) {
    /* The child side of the copy tests. The exit code tells the parent which stage failed: 2 for
       opening, 3 for writing, 4 for a wrong ending, and 0 when the copy is complete and the input
       then counts as closed. */
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    uint64_t in_chunk = 0, out_chunk = 0;
    if (orvane_input_create_stdin(&input, &in_chunk) != ORVANE_OK ||
        orvane_output_create_stdout(&output, &out_chunk) != ORVANE_OK || in_chunk != 4096 || out_chunk != 4096)
        return 2;
    char buffer[4096];
    uint64_t count = 0, written = 0;
    int status = ORVANE_OK;
    /* Stops at a failed read or at 0 bytes, the end of the input. The status is kept, so the last
       line can tell those two apart. */
    while ((status = orvane_input_read(input, buffer, sizeof buffer, &count)) == ORVANE_OK && count != 0) {
        /* A write may take fewer bytes than offered, so the rest is offered again from where it
           stopped. */
        for (uint64_t done = 0; done < count; done += written)
            if (orvane_output_write(output, buffer + done, count - done, &written) != ORVANE_OK)
                return 3;
    }
    /* After the end, the stream is closed. */
    const int after = orvane_input_read(input, buffer, sizeof buffer, &count);
    orvane_input_release(input);
    orvane_output_release(output);
    return status == ORVANE_OK && after == ORVANE_E_CLOSED ? 0 : 4;
}

/* Sends a file through a copy of this program with its standard streams redirected, compares the
   result, and then starts another copy that has no standard input. */
static void test_std_streams(void) {
    char *in_path = NULL, *out_path = NULL;
    CHECK_OK(orvane_generate_temp_file_name(&in_path));
    CHECK_OK(orvane_generate_temp_file_name(&out_path));
    if (!in_path || !out_path)
        return;
    enum { kBytes = 10000 };
    /* One byte more than was sent, so that a copy that is too long is read as 10001 bytes and
       fails the comparison of the counts. */
    static unsigned char sent[kBytes], got[kBytes + 1];
    /* 10000 bytes need at least three reads of 4096. Adding i / 256 shifts the pattern in each
       block of 256: byte 0 is 0 and byte 256 is 1, so lost or swapped blocks are noticed. */
    for (int i = 0; i < kBytes; ++i)
        sent[i] = (unsigned char)(i * 7 + i / 256);
    FILE* file = fopen(in_path, "wb");
    CHECK(file && fwrite(sent, 1, kBytes, file) == kBytes);
    if (file)
        fclose(file);

    const char* const arguments[] = {"--std-copy", NULL};
    test_process child;
    /* The child is given the two paths as its standard input and output; the call returns 0 when
       it has started. */
    CHECK(test_process_start(&child, arguments, in_path, out_path, 0) == 0);
    CHECK(test_process_wait(&child, 30) == 0);
    file = fopen(out_path, "rb");
    size_t count = file ? fread(got, 1, sizeof got, file) : 0;
    if (file)
        fclose(file);
    CHECK(count == kBytes && memcmp(sent, got, kBytes) == 0);
    remove(in_path);
    remove(out_path);
    orvane_free(in_path);
    orvane_free(out_path);

    const char* const none[] = {"--expect-no-stdin", NULL};
    /* No paths, and a last argument of 1 in place of 0, start the child without standard input.
       Its exit code 0 says that the library reported this as unavailable. */
    CHECK(test_process_start(&child, none, NULL, NULL, 1) == 0);
    CHECK(test_process_wait(&child, 30) == 0);
}

/* ---- native handles and child processes -------------------------------- */

/* A pipe of the system's, read and written through the library: the kept
   write end stays open for the caller, the taken read end goes with its
   input. */
static void test_native_handles(void) {
    /* ends[0] is the reading end and ends[1] the writing one. */
    orvane_native_handle ends[2];
    CHECK(test_pipe(ends) == 0);
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    /* The second argument decides who owns the handle: 1 gives it to the library, which closes it
       with the input, while 0 leaves it with the caller. */
    CHECK_OK(orvane_input_create_native(ends[0], 1, ORVANE_PROTOCOL_DEFAULT, &input));
    CHECK_OK(orvane_output_create_native(ends[1], 0, ORVANE_PROTOCOL_DEFAULT, &output));
    uint64_t count = 0;
    CHECK_OK(orvane_output_write(output, "native", 6, &count));
    char got[8] = {0};
    CHECK_OK(orvane_input_read(input, got, 6, &count));
    CHECK(count == 6 && memcmp(got, "native", 6) == 0);
    orvane_native_handle handle = ORVANE_NO_NATIVE_HANDLE;
    CHECK_OK(orvane_input_get_native(input, &handle));
    CHECK(handle == ends[0]);
    CHECK_OK(orvane_output_get_native(output, &handle));
    /* For a kept handle the output works on another one, so that its release can close that
       without touching the caller's. */
    CHECK(handle != ORVANE_NO_NATIVE_HANDLE && handle != ends[1]);
    orvane_output_release(output);
    CHECK(test_handle_is_open(ends[1]));
    /* Until now the caller's own copy kept the pipe open for writing, and the read below would
       have waited instead of finding the end. */
    test_handle_close(ends[1]);
    /* Every writer has gone. */
    CHECK_OK(orvane_input_read(input, got, 1, &count));
    CHECK(count == 0);
    orvane_input_release(input);
    /* The input owned this handle, so its release has closed it; closing it again here could hit
       an unrelated handle that was given the same number. */
    CHECK(!test_handle_is_open(ends[0]));

    orvane_input* memory = NULL;
    CHECK_OK(orvane_input_create_memory("m", 1, &memory));
    CHECK_STATUS(orvane_input_get_native(memory, &handle), ORVANE_E_UNSUPPORTED);
    orvane_input_release(memory);
    CHECK_STATUS(orvane_input_create_native(ORVANE_NO_NATIVE_HANDLE, 1, ORVANE_PROTOCOL_RAW, &input), ORVANE_E_IO);
    /* Code 6 is the Windows number for an invalid handle, and is expected on the other systems
       too. */
    CHECK(input == NULL && orvane_last_error_code() == 6);
}

/* Standard input and output pipes to a copy of this program, its exit code,
   a wait that runs out, a kill, and a program that is not there. */
static void test_child_processes(void) {
    /* Describes one stream of a child as a new pipe to the parent. The fields after the kind are
       left empty, as this kind needs none of them. */
    const orvane_child_stream pipe = {ORVANE_CHILD_PIPE, NULL, ORVANE_NO_NATIVE_HANDLE, NULL, NULL};
    const char* const copy[] = {"--std-copy", NULL};
    orvane_process* child = NULL;
    /* The three stream arguments are standard input, output and error. The last is null, so there
       is no pipe for it and asking for one below gives ORVANE_E_UNAVAILABLE. */
    CHECK_OK(orvane_process_start(test_self_path(), copy, NULL, NULL, &pipe, &pipe, NULL, &child));
    if (!child)
        return;
    orvane_output* to_child = NULL;
    orvane_input* from_child = NULL;
    orvane_input* none = NULL;
    CHECK_OK(orvane_process_stdin(child, &to_child));
    CHECK_OK(orvane_process_stdout(child, &from_child));
    CHECK_STATUS(orvane_process_stderr(child, &none), ORVANE_E_UNAVAILABLE);
    uint64_t count = 0;
    CHECK_OK(orvane_output_write(to_child, "through a child", 15, &count));
    /* The handle taken by the caller and the one kept by the process object must both go before
       the child sees the end of its input. The child copies until that end, so it would not exit
       otherwise. */
    orvane_output_release(to_child);
    CHECK_OK(orvane_process_close_stdin(child));
    CHECK_STATUS(orvane_process_stdin(child, &to_child), ORVANE_E_UNAVAILABLE);
    CHECK_OK(orvane_input_set_timeout(from_child, 30000));
    char got[32] = {0};
    /* Asks for 32 bytes and gets the 15 that were sent. The time-out set before keeps a child that
       hangs from blocking the whole run. */
    CHECK_OK(orvane_input_read(from_child, got, sizeof got, &count));
    CHECK(count == 15 && memcmp(got, "through a child", 15) == 0);
    orvane_input_release(from_child);
    int code = -1;
    CHECK_OK(orvane_process_wait(child, 30000, &code));
    CHECK(code == 0);
    /* The code can be asked for again after the wait; it is kept with the process object. */
    CHECK_OK(orvane_process_exit_code(child, &code));
    CHECK(code == 0);
    orvane_process_release(child);

    const char* const exit_seven[] = {"--exit-with", "7", NULL};
    /* With null for all three streams no pipes are made, which is enough when just the exit code
       matters. */
    CHECK_OK(orvane_process_start(test_self_path(), exit_seven, NULL, NULL, NULL, NULL, NULL, &child));
    CHECK_OK(orvane_process_wait(child, 30000, &code));
    CHECK(code == 7);
    orvane_process_release(child);

    const char* const sleep[] = {"--sleep", NULL};
    CHECK_OK(orvane_process_start(test_self_path(), sleep, NULL, NULL, NULL, NULL, NULL, &child));
    uint64_t id = 0;
    CHECK_OK(orvane_process_id(child, &id));
    CHECK(id != 0);
    /* The child sleeps for a minute, so 50 ms must run out. The time-out leaves the process
       running, and its exit code is not there yet. */
    CHECK_STATUS(orvane_process_wait(child, 50, &code), ORVANE_E_TIMED_OUT);
    CHECK_STATUS(orvane_process_exit_code(child, &code), ORVANE_E_UNAVAILABLE);
    CHECK_OK(orvane_process_kill(child));
    CHECK_OK(orvane_process_wait(child, 30000, &code));
    /* A process ended by a signal reports 128 plus the signal's number, here 9, the kill signal. */
    CHECK(code == 128 + 9);
    /* After the wait has collected the child, its number may belong to another process, so a
       signal must be refused and not sent. */
    CHECK_STATUS(orvane_process_signal(child, 9), ORVANE_E_UNAVAILABLE);
    orvane_process_release(child);

    CHECK_STATUS(orvane_process_start("/no/such/program", NULL, NULL, NULL, NULL, NULL, NULL, &child), ORVANE_E_IO);
    /* The variable still held the released child from before; the failed start must replace it
       with null. */
    CHECK(child == NULL && orvane_last_error_code() == 2);
    CHECK_MESSAGE("Can not start the program");
    /* 42 is no known kind of stream, and has to be refused before a program is started. */
    const orvane_child_stream bad = {42, NULL, ORVANE_NO_NATIVE_HANDLE, NULL, NULL};
    CHECK_STATUS(orvane_process_start(test_self_path(), NULL, NULL, NULL, &bad, NULL, NULL, &child),
                 ORVANE_E_INVALID_ARGUMENT);
    CHECK_STATUS(orvane_process_start(NULL, NULL, NULL, NULL, NULL, NULL, NULL, &child), ORVANE_E_INVALID_ARGUMENT);
}

/* ---- channel ----------------------------------------------------------------- */

static void test_channel_without_reader(void) {
    /* Without a reader thread the frames go directly to and from the streams, so their exact bytes
       can be checked. What the first channel writes is then read back by a second one. */
    orvane_input* nothing = NULL;
    orvane_output* frames = NULL;
    CHECK_OK(orvane_input_create_null("none", &nothing));
    CHECK_OK(orvane_output_create_string(&frames));
    orvane_channel* channel = NULL;
    CHECK_OK(orvane_channel_create(nothing, frames, 0, &channel));
    /* The channel holds its own reference. frames is kept here, as its content is fetched after
       the channel has gone. */
    orvane_input_release(nothing);
    uint64_t count = 0;
    CHECK_OK(orvane_channel_write(channel, "abc", 3, &count));
    CHECK(count == 3);
    /* An empty message is a frame with a length of 0 and no data, and marks the end of the stream
       for the reader. */
    CHECK_OK(orvane_channel_write(channel, NULL, 0, &count));
    orvane_channel_release(channel);
    void* data = NULL;
    uint64_t size = 0;
    CHECK_OK(orvane_output_get_string(frames, &data, &size));
    orvane_output_release(frames);
    /* 19 bytes are 8 for the length, 3 for "abc", and 8 for the empty frame. Elements without a
       value are zero, which supplies the whole second length. */
    const unsigned char expected[19] = {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    CHECK(size == 19 && memcmp(data, expected, 19) == 0);

    orvane_input* source = NULL;
    orvane_output* sink = NULL;
    /* Made over the fetched bytes, so data is freed at the very end, after this input has been
       released. */
    CHECK_OK(orvane_input_create_memory(data, size, &source));
    CHECK_OK(orvane_output_create_null("none", &sink));
    CHECK_OK(orvane_channel_create(source, sink, 0, &channel));
    char buffer[8];
    /* Starts at 1, so that the 0 expected below must have been written by the call. */
    int available = 1;
    /* Reads the length in front of the message, 3, and the read that follows takes the message
       itself. For the empty frame the size is 0, and no data is available after it. */
    CHECK_OK(orvane_channel_read_data_size(channel, &size));
    CHECK(size == 3);
    CHECK_OK(orvane_channel_read(channel, buffer, 3, &count));
    CHECK(count == 3 && memcmp(buffer, "abc", 3) == 0);
    CHECK_OK(orvane_channel_read_data_size(channel, &size));
    CHECK(size == 0);
    CHECK_OK(orvane_channel_is_data_available(channel, &available));
    CHECK(available == 0);
    /* An output that takes nothing: the frame is not sent. */
    CHECK_STATUS(orvane_channel_write(channel, "abc", 3, &count), ORVANE_E_BROKEN_PIPE);
    /* The count tells the caller that nothing of the message was sent. */
    CHECK(count == 0);
    orvane_channel_release(channel);
    orvane_input_release(source);
    orvane_output_release(sink);
    orvane_free(data);
}

/* ---- event loops ------------------------------------------------------- */

/* Whether `handle` is signalled within `milliseconds`, as a loop waits. */
static int signalled_within(orvane_native_handle handle, unsigned milliseconds) {
#if defined(_WIN32)
    return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
#else
    /* poll reports a closed peer even though only readable data was asked for, so the end of a
       pipe counts as signalled too. */
    struct pollfd fd = {handle, POLLIN, 0};
    return poll(&fd, 1, (int)milliseconds) == 1;
#endif
}

/* A loop's round on a pipe input until `size` bytes have come: wait, then
   try_read until it would block. */
static uint64_t loop_read(orvane_input* input, orvane_native_handle handle, char* buffer, uint64_t size) {
    /* Up to 100 rounds of at most 100 ms each bound the waiting to about ten seconds. If the data
       does not come, the short total fails the caller's check. */
    uint64_t got = 0;
    for (int round = 0; round < 100 && got < size; ++round) {
        if (!signalled_within(handle, 100))
            continue;
        uint64_t count = 0;
        int status;
        /* Reads on after each success, because one signal may stand for several pieces. ORVANE_OK
           with a count of 0 ends the loop as well, and is not taken for an error. */
        while ((status = orvane_input_try_read(input, buffer + got, size - got, &count)) == ORVANE_OK && count != 0)
            got += count;
        CHECK(status == ORVANE_E_WOULD_BLOCK || status == ORVANE_OK);
    }
    return got;
}

/* Follows the rule of an event loop on a pipe and on a channel: the handle is signalled while
   something can be read, including the end, and is quiet after everything has been taken. */
static void test_event_loop(void) {
    char* base = fresh_pipe_name();
    char name[128];
    char buffer[16];
    uint64_t count = 99;
    orvane_native_handle handle;

    /* A pipe's input. */
    make_name(name, sizeof name, base, ".bytes");
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    CHECK_OK(orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &input));
    /* The handle can be had before a client has connected; until then a try gives
       ORVANE_E_WOULD_BLOCK, not an error about a missing peer. */
    CHECK_OK(orvane_input_get_wait_handle(input, &handle));
    CHECK_STATUS(orvane_input_try_read(input, buffer, sizeof buffer, &count), ORVANE_E_WOULD_BLOCK);
    CHECK(count == 0);
    CHECK_OK(orvane_output_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &output));
    CHECK_OK(orvane_output_write(output, "abc", 3, &count));
    CHECK(loop_read(input, handle, buffer, 3) == 3 && memcmp(buffer, "abc", 3) == 0);
    CHECK_STATUS(orvane_input_try_read(input, buffer, sizeof buffer, &count), ORVANE_E_WOULD_BLOCK);
    orvane_output_release(output);
    /* The writer leaving has to wake the loop, or it would wait forever for data that cannot come. */
    CHECK(signalled_within(handle, 10000));
    /* The end is reported again on the second try. A blocking read behaves differently there and
       gives ORVANE_E_CLOSED. */
    for (int again = 0; again < 2; ++again) {
        count = 99;
        CHECK_OK(orvane_input_try_read(input, buffer, sizeof buffer, &count));
        CHECK(count == 0);
    }
    orvane_input_release(input);

    /* A channel, its peer in this process. */
    char up[128], down[128];
    make_name(up, sizeof up, base, ".up");
    make_name(down, sizeof down, base, ".down");
    orvane_input *server_in = NULL, *client_in = NULL;
    orvane_output *server_out = NULL, *client_out = NULL;
    /* Two pipes make the two directions: the client writes to .up and reads from .down. Both
       server ends are made before the clients join them. */
    CHECK_OK(orvane_input_create_pipe(up, 1, ORVANE_PROTOCOL_DEFAULT, &server_in));
    CHECK_OK(orvane_output_create_pipe(down, 1, ORVANE_PROTOCOL_DEFAULT, &server_out));
    CHECK_OK(orvane_output_create_pipe(up, 0, ORVANE_PROTOCOL_DEFAULT, &client_out));
    CHECK_OK(orvane_input_create_pipe(down, 0, ORVANE_PROTOCOL_DEFAULT, &client_in));
    orvane_channel *server = NULL, *client = NULL;
    CHECK_OK(orvane_channel_create(server_in, server_out, 1, &server));
    CHECK_OK(orvane_channel_create(client_in, client_out, 1, &client));
    orvane_input_release(server_in);
    orvane_output_release(server_out);
    orvane_input_release(client_in);
    orvane_output_release(client_out);
    CHECK_OK(orvane_channel_get_wait_handle(server, &handle));
    /* The reader thread is already running, but its activity alone must not signal the handle. */
    CHECK(!signalled_within(handle, 100));
    CHECK_STATUS(orvane_channel_try_read(server, buffer, sizeof buffer, &count), ORVANE_E_WOULD_BLOCK);
    CHECK_OK(orvane_channel_write(client, "hello", 5, &count));
    CHECK(signalled_within(handle, 10000));
    /* Takes 2 of the 5 bytes. The other 3 stay pending, so the handle must remain signalled
       without any new message; otherwise the rest of "hello" would be left lying. */
    CHECK_OK(orvane_channel_try_read(server, buffer, 2, &count));
    CHECK(count == 2 && memcmp(buffer, "he", 2) == 0);
    CHECK(signalled_within(handle, 0));
    CHECK_OK(orvane_channel_try_read(server, buffer, sizeof buffer, &count));
    CHECK(count == 3 && memcmp(buffer, "llo", 3) == 0);
    /* Everything has been read, so the signal must be gone at once, or a loop would spin without
       work. */
    CHECK(!signalled_within(handle, 0));
    CHECK_STATUS(orvane_channel_try_read(server, buffer, sizeof buffer, &count), ORVANE_E_WOULD_BLOCK);
    /* The peer's end of the stream. */
    CHECK_OK(orvane_channel_write(client, NULL, 0, &count));
    /* The end of the stream wakes the loop like data does, and is then read as success with 0
       bytes. */
    CHECK(signalled_within(handle, 10000));
    count = 99;
    CHECK_OK(orvane_channel_try_read(server, buffer, sizeof buffer, &count));
    CHECK(count == 0);
    /* A cancel replaces the end as the answer of later tries. */
    CHECK_OK(orvane_channel_cancel(server));
    CHECK_STATUS(orvane_channel_try_read(server, buffer, sizeof buffer, &count), ORVANE_E_CANCELLED);
    CHECK_MESSAGE("orvane_channel_try_read: the transfer was cancelled");
    orvane_channel_release(client);
    orvane_channel_release(server);

    /* What has none. */
    orvane_input* memory = NULL;
    orvane_output* sink = NULL;
    CHECK_OK(orvane_input_create_memory("x", 1, &memory));
    CHECK_OK(orvane_output_create_null("none", &sink));
    /* Memory never makes a reader wait, so there is no handle to wait on. Trying to read is
       refused too, and is not turned into an ordinary read. */
    CHECK_STATUS(orvane_input_get_wait_handle(memory, &handle), ORVANE_E_UNSUPPORTED);
    CHECK_STATUS(orvane_input_try_read(memory, buffer, 1, &count), ORVANE_E_UNSUPPORTED);
    orvane_channel* direct = NULL;
    CHECK_OK(orvane_channel_create(memory, sink, 0, &direct));
    /* The channel is valid, but without a reader thread nothing could signal a message. */
    CHECK_STATUS(orvane_channel_get_wait_handle(direct, &handle), ORVANE_E_UNSUPPORTED);
    CHECK_STATUS(orvane_channel_try_read(direct, buffer, 1, &count), ORVANE_E_UNSUPPORTED);
    CHECK_STATUS(orvane_channel_try_read(NULL, buffer, 1, &count), ORVANE_E_INVALID_ARGUMENT);
    orvane_channel_release(direct);
    orvane_input_release(memory);
    orvane_output_release(sink);
    orvane_free(base);
}

/* kMaxMessages bounds what a listener records; the test sends far fewer. kLargest is more than
   65536 bytes, so a message of that size has to pass through the pipe in many pieces. */
enum { kMaxMessages = 16, kLargest = 70000 };

/* What a listener heard, written on the reader thread only. */
struct heard {
    /* The number of announcements. It is raised after the size has been stored, so a thread that
       sees it with acquire order may read the entries below it. */
    atomic_int count;
    uint64_t sizes[kMaxMessages];
};

/* Runs on the channel's reader thread and records the size of one announced message. */
static void listen(void* user, uint64_t size) {
    struct heard* heard = (struct heard*)user;
    /* A relaxed load is enough, as this thread alone writes the counter. */
    const int index = atomic_load_explicit(&heard->count, memory_order_relaxed);
    /* Beyond 16 messages the sizes are dropped but the count still rises, so the array is not
       overrun and the surplus is noticed by the comparison of the counts. */
    if (index < kMaxMessages)
        heard->sizes[index] = size;
    /* Release order makes the size stored above visible to a thread that loads the new count with
       acquire. */
    atomic_store_explicit(&heard->count, index + 1, memory_order_release);
}

/* Opens the client ends of NAME.in / NAME.out (the server's view), says
   "ready" once its listener is set, and echoes each message reversed. */
static int channel_peer(const char* base) {
    /* The names are crossed: what the server calls .out is the input here, and its .in is the
       output. Both server ends exist before this process is started, so no wait is needed. */
    char in_name[128], out_name[128];
    make_name(in_name, sizeof in_name, base, ".out");
    make_name(out_name, sizeof out_name, base, ".in");
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    orvane_channel* channel = NULL;
    if (orvane_output_create_pipe(out_name, 0, ORVANE_PROTOCOL_DEFAULT, &output) != ORVANE_OK ||
        orvane_input_create_pipe(in_name, 0, ORVANE_PROTOCOL_DEFAULT, &input) != ORVANE_OK ||
        orvane_channel_create(input, output, 1, &channel) != ORVANE_OK) {
        fprintf(stderr, "channel peer: %s\n", orvane_last_error_message());
        return 2;
    }
    orvane_input_release(input);
    orvane_output_release(output);
    struct heard heard;
    memset(&heard, 0, sizeof heard);
    /* heard lives on this stack, so the listener is removed before the function returns. */
    orvane_channel_set_listener(channel, listen, &heard);
    uint64_t count = 0;
    orvane_channel_write(channel, "ready", 5, &count);

    static unsigned char message[kLargest], reply[kLargest];
    int received = 0, agreed = 1;
    for (;;) {
        /* Ends at a failure or at the empty message that the parent sends last. */
        if (orvane_channel_read(channel, message, sizeof message, &count) != ORVANE_OK || count == 0)
            break;
        /* By the time a read returns message number received, the listener must have been told of
           it, so its count is already larger. The index is tested first, which keeps the array
           access in range. The sizes match because the buffer holds the largest message in a
           single read. */
        agreed &= received < kMaxMessages && atomic_load_explicit(&heard.count, memory_order_acquire) > received &&
                  heard.sizes[received] == count;
        ++received;
        /* Byte 0 of the reply is the last byte of the message, so a reply that merely echoed its
           input, or lost its order, would be noticed. */
        for (uint64_t i = 0; i < count; ++i)
            reply[i] = message[count - 1 - i];
        uint64_t taken = 0;
        if (orvane_channel_write(channel, reply, count, &taken) != ORVANE_OK)
            break;
    }
    orvane_channel_set_listener(channel, NULL, NULL);
    /* The empty message tells the parent that no more replies will come. */
    orvane_channel_write(channel, NULL, 0, &count);
    orvane_channel_release(channel);
    /* No announcement may be left over. The end of the stream is not counted in received, so this
       also requires that the listener was not called for it. */
    agreed &= atomic_load(&heard.count) == received;
    fprintf(stderr, "channel peer: %d messages, listener %s\n", received, agreed ? "agreed" : "disagreed");
    return agreed ? 0 : 1;
}

/* The parent side of channel_peer(): sends messages of growing size, reads each reply in two
   parts, and compares what its own listener heard with what was sent. */
static void test_channel_between_processes(void) {
    char* base = fresh_pipe_name();
    if (!base)
        return;
    char in_name[128], out_name[128];
    make_name(in_name, sizeof in_name, base, ".in");
    make_name(out_name, sizeof out_name, base, ".out");
    orvane_input* input = NULL;
    orvane_output* output = NULL;
    /* Both pipes must exist before the child starts, since it opens its ends without waiting. */
    CHECK_OK(orvane_input_create_pipe(in_name, 1, ORVANE_PROTOCOL_DEFAULT, &input));
    CHECK_OK(orvane_output_create_pipe(out_name, 1, ORVANE_PROTOCOL_DEFAULT, &output));
    const char* const arguments[] = {"--channel-peer", base, NULL};
    test_process child;
    const int started = test_process_start(&child, arguments, NULL, NULL, 0) == 0;
    CHECK(started);
    orvane_channel* channel = NULL;
    CHECK_OK(orvane_channel_create(input, output, 1, &channel));
    orvane_input_release(input);
    orvane_output_release(output);
    orvane_free(base);
    /* Without a child the first read would have no one to answer it. */
    if (!started || !channel) {
        orvane_channel_release(channel);
        return;
    }
    struct heard heard;
    memset(&heard, 0, sizeof heard);
    CHECK_OK(orvane_channel_set_listener(channel, listen, &heard));

    static unsigned char message[kLargest], answer[kLargest];
    uint64_t count = 0;
    /* Waiting for "ready" makes sure that the child's listener is set before the first message
       goes out, so the child can expect to hear of each one. */
    CHECK_OK(orvane_channel_read(channel, answer, sizeof answer, &count));
    CHECK(count == 5 && memcmp(answer, "ready", 5) == 0);
    /* One byte, a size below 4096, exactly 4096, one just above, and the largest, so that messages
       shorter and longer than the usual transfer size of a pipe are covered. */
    const uint64_t sizes[] = {1, 100, 4096, 5000, kLargest};
    enum { kSent = sizeof sizes / sizeof sizes[0] };
    int intact = 0;
    for (int m = 0; m < kSent; ++m) {
        /* The message number is added to each byte, so a reply to the wrong message does not pass. */
        for (uint64_t i = 0; i < sizes[m]; ++i)
            message[i] = (unsigned char)(i * 31 + (uint64_t)m);
        uint64_t taken = 0;
        CHECK_OK(orvane_channel_write(channel, message, sizes[m], &taken));
        CHECK(taken == sizes[m]);
        /* Read in two parts: the first leaves the message pending. */
        uint64_t first = 0, second = 0;
        /* For the size 5000 the parts are 2500 and 2500. For the size 1 the first part is 0 bytes,
           and after that empty read the message must still be pending. */
        CHECK_OK(orvane_channel_read(channel, answer, sizes[m] / 2, &first));
        int available = 0;
        CHECK_OK(orvane_channel_is_data_available(channel, &available));
        /* Half of any size used here is less than the whole, so data must be available after the
           first part. */
        CHECK(available == (sizes[m] / 2 < sizes[m]));
        CHECK_OK(orvane_channel_read(channel, answer + first, sizeof answer - first, &second));
        int same = first + second == sizes[m];
        /* Stops at the first difference. The lengths were compared before, so a short reply is not
           judged by bytes left over from an earlier one. */
        for (uint64_t i = 0; same && i < sizes[m]; ++i)
            same = answer[i] == message[sizes[m] - 1 - i];
        intact += same;
    }
    CHECK(intact == kSent);
    CHECK_OK(orvane_channel_write(channel, NULL, 0, &count));
    /* The child answers the end with an end of its own, read as 0 bytes. */
    CHECK_OK(orvane_channel_read(channel, answer, sizeof answer, &count));
    CHECK(count == 0);
    /* Removed before the counts are read, and before heard goes out of scope. */
    CHECK_OK(orvane_channel_set_listener(channel, NULL, NULL));
    /* The "ready" message may have been pending before the listener was
       set; every reply was announced, once, with its size. */
    const int announced = atomic_load(&heard.count);
    CHECK(announced == kSent || announced == kSent + 1);
    /* Counts back from the last announcement. With 6 heard, the sizes are at 1 to 5 and entry 0 is
       "ready"; with 5 they are at 0 to 4. */
    for (int m = 0; m < kSent && announced >= kSent; ++m)
        CHECK(heard.sizes[announced - kSent + m] == sizes[m]);
    /* The child's exit code says whether its own listener agreed, so this checks the other
       direction. */
    CHECK(test_process_wait(&child, 60) == 0);
    orvane_channel_release(channel);
}

/* The listener may write to its own channel: here it answers each
   announcement with the size, as a frame of its own. */
struct answering {
    /* status is atomic because the reader thread stores it and the main thread loads it. */
    orvane_channel* channel;
    atomic_int status;
};

/* Sends the size as 8 bytes in the machine's own order. The expected bytes in the test below have
   the lowest byte first. */
static void answer_from_listener(void* user, uint64_t size) {
    struct answering* answering = (struct answering*)user;
    uint64_t count = 0;
    atomic_store(&answering->status, orvane_channel_write(answering->channel, &size, sizeof size, &count));
}

/* A sender without a reader thread feeds a receiver with one. The receiver's listener writes to a
   string, where its answers can be inspected. */
static void test_listener_may_write(void) {
    char* name = fresh_pipe_name();
    orvane_output *pipe_out = NULL, *answers = NULL;
    orvane_input *pipe_in = NULL, *nothing = NULL;
    CHECK_OK(orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &pipe_out));
    CHECK_OK(orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &pipe_in));
    orvane_free(name);
    CHECK_OK(orvane_output_create_string(&answers));
    CHECK_OK(orvane_input_create_null("none", &nothing));
    orvane_channel *receiver = NULL, *sender = NULL;
    CHECK_OK(orvane_channel_create(pipe_in, answers, 1, &receiver));
    CHECK_OK(orvane_channel_create(nothing, pipe_out, 0, &sender));
    orvane_input_release(pipe_in);
    orvane_input_release(nothing);
    orvane_output_release(pipe_out);
    if (!receiver || !sender) {
        orvane_channel_release(receiver);
        orvane_channel_release(sender);
        orvane_output_release(answers);
        return;
    }
    /* -100 is no status of the library, so ORVANE_OK can be seen later only if the listener has
       run and its write succeeded. */
    struct answering answering = {receiver, -100};
    CHECK_OK(orvane_channel_set_listener(receiver, answer_from_listener, &answering));
    uint64_t count = 0;
    char buffer[8];
    CHECK_OK(orvane_channel_write(sender, "abc", 3, &count));
    CHECK_OK(orvane_channel_read(receiver, buffer, sizeof buffer, &count));
    CHECK(count == 3 && memcmp(buffer, "abc", 3) == 0);
    /* The message has been read, so its announcement has already been made and the status is
       there. */
    CHECK(atomic_load(&answering.status) == ORVANE_OK);
    CHECK_OK(orvane_channel_write(sender, NULL, 0, &count));
    CHECK_OK(orvane_channel_read(receiver, buffer, sizeof buffer, &count));
    CHECK(count == 0);
    /* Both channels go before the answers are fetched, so no listener can still be adding to them. */
    orvane_channel_release(receiver);
    orvane_channel_release(sender);

    void* data = NULL;
    uint64_t size = 0;
    CHECK_OK(orvane_output_get_string(answers, &data, &size));
    /* One frame: the length 8, then the announced size 3 in 8 bytes. The end of the stream must
       not be announced, or a second frame would make it 32 bytes. */
    const unsigned char expected[16] = {8, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    CHECK(size == 16 && memcmp(data, expected, 16) == 0);
    orvane_free(data);
    orvane_output_release(answers);
}

/* A listener calling what its channel must not be called for from there:
   the process ends with an ERROR line naming the call, instead of
   deadlocking. The child (--listener-misuse WHAT PATH) writes its standard
   error to PATH. */
#if defined(_WIN32)
enum { kAbortExit = 3 };
#else
/* A process ended by a signal is reported as 128 plus its number, and abort raises number 6. */
enum { kAbortExit = 128 + 6 }; /* SIGABRT */
#endif

/* Each name serves twice: as the child's argument, and after "orvane_channel_" in the message the
   parent looks for. A name added here needs a branch of its own in misbehave(), where the last
   branch takes everything not named before it. */
static const char* const misuses[] = {"release", "read", "is_data_available", "set_listener"};

/* Tells the listener which channel it belongs to and which of the calls to make. */
struct misuse {
    orvane_channel* channel;
    const char* what;
};

/* Runs on the reader thread of the very channel it then calls into. The call is expected not to
   return. */
static void misbehave(void* user, uint64_t size) {
    (void)size;
    struct misuse* misuse = (struct misuse*)user;
    char buffer[4];
    uint64_t count = 0;
    int available = 0;
    if (strcmp(misuse->what, "release") == 0)
        orvane_channel_release(misuse->channel);
    else if (strcmp(misuse->what, "read") == 0)
        orvane_channel_read(misuse->channel, buffer, sizeof buffer, &count);
    else if (strcmp(misuse->what, "is_data_available") == 0)
        orvane_channel_is_data_available(misuse->channel, &available);
    else
        orvane_channel_set_listener(misuse->channel, NULL, NULL);
}

/* The child side. It returns 2 when the preparation failed and 0 when the process outlived the
   forbidden call; both differ from kAbortExit, so the parent reports either as a failure. */
static int listener_misuse(const char* what, const char* error_path) {
    /* Sends the error text to a file that the parent can read after this process has ended. */
    if (!freopen(error_path, "w", stderr))
        return 2;
    /* Unbuffered again, as the process ends without flushing it. */
    setvbuf(stderr, NULL, _IONBF, 0);
    char* name = fresh_pipe_name();
    orvane_output *pipe_out = NULL, *nowhere = NULL;
    orvane_input *pipe_in = NULL, *nothing = NULL;
    orvane_channel *receiver = NULL, *sender = NULL;
    if (!name || orvane_output_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &pipe_out) != ORVANE_OK ||
        orvane_input_create_pipe(name, 0, ORVANE_PROTOCOL_DEFAULT, &pipe_in) != ORVANE_OK ||
        orvane_output_create_null("none", &nowhere) != ORVANE_OK ||
        orvane_input_create_null("none", &nothing) != ORVANE_OK ||
        orvane_channel_create(pipe_in, nowhere, 1, &receiver) != ORVANE_OK ||
        orvane_channel_create(nothing, pipe_out, 0, &sender) != ORVANE_OK)
        return 2;
    /* Stays in scope during the sleep below, while the listener uses it from the reader thread. */
    struct misuse misuse = {receiver, what};
    uint64_t count = 0;
    /* The listener is set before the message is sent, so the message is sure to call it. */
    if (orvane_channel_set_listener(receiver, misbehave, &misuse) != ORVANE_OK ||
        orvane_channel_write(sender, "abc", 3, &count) != ORVANE_OK)
        return 2;
    /* The main thread does nothing but wait here; the process is meant to end from the reader
       thread during this time. */
    test_sleep_ms(5000);
    /* The listener's call came back, or never ended. */
    return 0;
}

static void test_listener_misuse(void) {
    /* A process for each misuse, because each is expected to end the one it happens in. */
    for (size_t i = 0; i < sizeof misuses / sizeof misuses[0]; ++i) {
        char* path = NULL;
        CHECK_OK(orvane_generate_temp_file_name(&path));
        if (!path)
            return;
        const char* const arguments[] = {"--listener-misuse", misuses[i], path, NULL};
        test_process child;
        CHECK(test_process_start(&child, arguments, NULL, NULL, 0) == 0);
        /* The limit of 20 seconds is longer than the child's sleep of 5, so a child that survives
           is seen as exit code 0 and not as a time-out. */
        const int code = test_process_wait(&child, 20);
        /* Reported by hand and not with CHECK, so the text tells which of the four calls failed. */
        if (code != kAbortExit) {
            ++case_failures;
            fprintf(stderr, "c_api_test.c:%d: a listener calling %s: exit %d, expected %d\n", __LINE__, misuses[i],
                    code, (int)kAbortExit);
        }
        char expected[128], said[4096] = {0};
        snprintf(expected, sizeof expected, "orvane_channel_%s was called from inside its channel's listener",
                 misuses[i]);
        FILE* errors = fopen(path, "rb");
        if (errors) {
            /* Reads at most 4095 bytes, which leaves room for the final zero that strstr needs. */
            said[fread(said, 1, sizeof said - 1, errors)] = '\0';
            fclose(errors);
        }
        /* The exit code alone would also fit an abort for another reason; the text proves that the
           library recognised this call. */
        if (!strstr(said, expected)) {
            ++case_failures;
            fprintf(stderr, "c_api_test.c:%d: a listener calling %s: no \"%s\" in: %s\n", __LINE__, misuses[i],
                    expected, said);
        }
        remove(path);
        orvane_free(path);
    }
}

/* ---- serving several clients --------------------------------------------- */

static void cancel_accept_later(void* acceptor) {
    /* Leaves the main thread time to start waiting in its accept. */
    test_sleep_ms(100);
    CHECK_OK(orvane_pipe_acceptor_cancel((orvane_pipe_acceptor*)acceptor));
}

/* Two clients of one name at once, each on a pipe of its own; an accept
   that finds none, one that waits too long, one cancelled, and the wait
   handle that tells when a client is there. */
static void test_pipe_acceptor(void) {
    /* The case moves from no clients to two waiting ones, then talks to both at once, and finally
       shows that the name can be used again. */
    char* name = fresh_pipe_name();
    orvane_pipe_acceptor* acceptor = NULL;
    CHECK_STATUS(orvane_pipe_acceptor_create(NULL, 0, &acceptor), ORVANE_E_INVALID_ARGUMENT);
    CHECK_OK(orvane_pipe_acceptor_create(name, 0, &acceptor));
    if (!acceptor) {
        orvane_free(name);
        return;
    }
    orvane_native_handle ready;
    CHECK_OK(orvane_pipe_acceptor_get_wait_handle(acceptor, &ready));
    CHECK(!signalled_within(ready, 0));
    orvane_input *in[2] = {NULL, NULL}, *client_in[2] = {NULL, NULL}, *extra_in = NULL;
    orvane_output *out[2] = {NULL, NULL}, *client_out[2] = {NULL, NULL}, *extra_out = NULL;
    uint64_t chunk = 0, count = 0;
    /* The name is served: a server end of it is refused (Windows: as a
       second first instance). */
    const int taken = orvane_input_create_pipe(name, 1, ORVANE_PROTOCOL_DEFAULT, &extra_in);
    /* The acceptor holds the name even while no client is connected, so no other server can take
       it in between. */
    CHECK(taken == ORVANE_E_BUSY || taken == ORVANE_E_ACCESS_DENIED);
    /* A try without a client returns at once and must leave both handles null, as must the accept
       below that waits 50 ms. */
    CHECK_STATUS(orvane_pipe_acceptor_try_accept(acceptor, ORVANE_PROTOCOL_DEFAULT, &in[0], &out[0], &chunk),
                 ORVANE_E_WOULD_BLOCK);
    CHECK(in[0] == NULL && out[0] == NULL);
    CHECK_STATUS(orvane_pipe_acceptor_accept(acceptor, ORVANE_PROTOCOL_DEFAULT, 50, &in[0], &out[0], NULL),
                 ORVANE_E_TIMED_OUT);
    CHECK(in[0] == NULL && out[0] == NULL);

    /* Both clients open before anything is accepted, so a client's open must not depend on the
       server calling accept. */
    for (int i = 0; i < 2; ++i)
        CHECK_OK(orvane_duplex_pipe_create(name, 0, ORVANE_PROTOCOL_DEFAULT, &client_in[i], &client_out[i], NULL));
    /* Signalled while at least one client waits. After both have been accepted, one by a try and
       one by a waiting accept, it has to be quiet again. */
    CHECK(signalled_within(ready, 10000));
    CHECK_OK(orvane_pipe_acceptor_try_accept(acceptor, ORVANE_PROTOCOL_DEFAULT, &in[0], &out[0], &chunk));
    CHECK(in[0] != NULL && out[0] != NULL && chunk == 4096);
    CHECK_OK(orvane_pipe_acceptor_accept(acceptor, ORVANE_PROTOCOL_DEFAULT, 10000, &in[1], &out[1], NULL));
    CHECK(in[1] != NULL && out[1] != NULL);
    CHECK(!signalled_within(ready, 0));
    if (in[0] && in[1] && client_in[0] && client_in[1]) {
        /* Each server pipe sends back what its client sent. */
        const char* sent[2] = {"c0", "c1"};
        for (int i = 0; i < 2; ++i)
            CHECK_OK(orvane_output_write(client_out[i], sent[i], 2, &count));
        /* Each server end returns what it read on its own pipe. The check holds whichever client
           was accepted first, so no order between them is assumed. */
        for (int i = 0; i < 2; ++i) {
            char buffer[2];
            CHECK_OK(orvane_input_read(in[i], buffer, 2, &count));
            CHECK(count == 2);
            CHECK_OK(orvane_output_write(out[i], buffer, 2, &count));
        }
        /* A client that got the other one's text would show that the two connections had been
           mixed up. */
        for (int i = 0; i < 2; ++i) {
            char buffer[2];
            CHECK_OK(orvane_input_read(client_in[i], buffer, 2, &count));
            CHECK(count == 2 && memcmp(buffer, sent[i], 2) == 0);
        }
    }

    test_thread* thread = test_thread_start(cancel_accept_later, acceptor);
    /* The limit of ten seconds is much longer than the 100 ms before the cancel, so a time-out
       here would mean that the cancel did not arrive. */
    CHECK_STATUS(orvane_pipe_acceptor_accept(acceptor, ORVANE_PROTOCOL_RAW, 10000, &extra_in, &extra_out, NULL),
                 ORVANE_E_CANCELLED);
    CHECK_MESSAGE("orvane_pipe_acceptor_accept: the accept was cancelled");
    CHECK(extra_in == NULL && extra_out == NULL);
    /* The helper uses the acceptor, so it must have finished before the release below. */
    test_thread_join(thread);

    /* The accepted pipes are still open here and are released after it; they do not need the
       acceptor any more. */
    orvane_pipe_acceptor_release(acceptor);
    for (int i = 0; i < 2; ++i) {
        orvane_input_release(in[i]);
        orvane_output_release(out[i]);
        orvane_input_release(client_in[i]);
        orvane_output_release(client_out[i]);
    }
    /* Once released, the name is free. */
    CHECK_OK(orvane_pipe_acceptor_create(name, 1, &acceptor));
    orvane_pipe_acceptor_release(acceptor);
    orvane_free(name);
}

/* ---- names and version ------------------------------------------------------ */

static void test_names_and_version(void) {
    char *first = NULL, *second = NULL;
    CHECK_OK(orvane_generate_pipe_name(&first));
    CHECK_OK(orvane_generate_pipe_name(&second));
    /* 45 characters are the 9 of the prefix and 36 of a generated part. Two names in a row must
       differ, as each case relies on a pipe name that no one else uses. */
    CHECK(first && strlen(first) == 45 && strncmp(first, "\\\\.\\pipe\\", 9) == 0);
    CHECK(first && second && strcmp(first, second) != 0);
    char* place = NULL;
    /* Gives the place where the system keeps a pipe of that name. The pipe need not exist: no
       server was made for this one. */
    CHECK_OK(orvane_get_pipe_path(first, &place));
    CHECK(place && place[0] != '\0');
    orvane_free(place);
    CHECK_STATUS(orvane_get_pipe_path("not a pipe", &place), ORVANE_E_INVALID_ARGUMENT);
    CHECK_MESSAGE("not a pipe name");
    orvane_free(first);
    orvane_free(second);

    char* path = NULL;
    CHECK_OK(orvane_generate_temp_file_name(&path));
    CHECK(path && path[0] != '\0');
    /* The generated name does not create a file, so an empty one is made for the date below. */
    FILE* file = path ? fopen(path, "wb") : NULL;
    if (file)
        fclose(file);
    char* date = NULL;
    CHECK_OK(orvane_get_file_creation_date(path, &date));
    /* Empty where the file system records no creation time. */
    CHECK(date && (date[0] == '\0' || (strlen(date) == 19 && date[4] == '-' && date[10] == ' ' && date[13] == ':')));
    orvane_free(date);
    remove(path);
    /* A missing file is no failure for this call: it succeeds with an empty text, which the caller
       still has to free. */
    CHECK_OK(orvane_get_file_creation_date(path, &date));
    CHECK(date && date[0] == '\0');
    orvane_free(date);
    orvane_free(path);

    /* The expected version comes in from the build as a macro, so the header side and the library
       must agree. */
    CHECK(strcmp(orvane_version(), ORVANE_EXPECTED_VERSION) == 0);
}

/* ---- running --------------------------------------------------------------- */

static int expect_no_stdin(void) {
    /* The child side of the second half of test_std_streams(). The handle must be null besides the
       status, as on the other failed creates. */
    orvane_input* input = NULL;
    return orvane_input_create_stdin(&input, NULL) == ORVANE_E_UNAVAILABLE && input == NULL ? 0 : 1;
}

/* The child modes are handled first and return, so a child does not run the cases or start
   children of its own. */
int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--channel-peer") == 0)
        return channel_peer(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--std-copy") == 0)
        return std_copy();
    if (argc == 2 && strcmp(argv[1], "--expect-no-stdin") == 0)
        return expect_no_stdin();
    if (argc == 3 && strcmp(argv[1], "--exit-with") == 0)
        return atoi(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--sleep") == 0) {
        /* Long enough for the parent to time out and kill it. Waking up by itself gives 2, which
           is not the code the parent expects. */
        test_sleep_ms(60000);
        return 2;
    }
    if (argc == 4 && strcmp(argv[1], "--listener-misuse") == 0)
        return listener_misuse(argv[2], argv[3]);

    /* The cases in the order they run. The name is what a case is selected by on the command line
       and what appears in the results. */
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {
        {"status_and_arguments", test_status_and_arguments},
        {"last_message_is_per_thread", test_last_message_is_per_thread},
        {"memory_and_string_inputs", test_memory_and_string_inputs},
        {"string_output", test_string_output},
        {"file_streams", test_file_streams},
        {"null_streams", test_null_streams},
        {"bits", test_bits},
        {"pipe_transfers", test_pipe_transfers},
        {"pipe_broken_and_missing", test_pipe_broken_and_missing},
        {"pipe_open_causes", test_pipe_open_causes},
        {"duplex_pipe", test_duplex_pipe},
        {"pipe_acceptor", test_pipe_acceptor},
        {"cancel", test_cancel},
        {"timeouts", test_timeouts},
        {"std_streams", test_std_streams},
        {"native_handles", test_native_handles},
        {"child_processes", test_child_processes},
        {"channel_without_reader", test_channel_without_reader},
        {"event_loop", test_event_loop},
        {"channel_between_processes", test_channel_between_processes},
        {"listener_may_write", test_listener_may_write},
        {"listener_misuse", test_listener_misuse},
        {"names_and_version", test_names_and_version},
    };
    /* A single argument that is none of the child modes names the one case to run. */
    const char* only = argc == 2 ? argv[1] : NULL;
    test_support_init(argv[0], 90);
    int passed = 0, failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (only && strcmp(only, cases[i].name) != 0)
            continue;
        test_set_case(cases[i].name);
        /* Cleared for each case, so that a failure is charged to the case that caused it. */
        case_failures = 0;
        cases[i].run();
        printf("%s %s\n", case_failures ? "FAILED" : "ok    ", cases[i].name);
        if (case_failures)
            ++failed;
        else
            ++passed;
    }
    printf("c_api: %d passed, %d failed\n", passed, failed);
    /* A misspelt case name runs nothing, and having passed none is a failure too; otherwise the
       mistake would look like success. */
    return failed == 0 && passed > 0 ? 0 : 1;
}
