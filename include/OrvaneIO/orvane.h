#ifndef ORVANEIO_ORVANE_H
#define ORVANEIO_ORVANE_H

/*
 * The C interface of OrvaneIO: the same streams, bit fields, pipes and
 * message channel as the C++ classes, for programs built with another
 * compiler or written in another language (MSVC, .NET, Python, Rust...).
 * Plain C11, also valid C++; exported from the same libOrvaneIO.so /
 * OrvaneIO.dll.
 *
 * Status. Every function that can fail returns an int: ORVANE_OK (0), or one
 * of the negative codes of orvane_status. Results come back through pointer
 * arguments, which are left alone on failure, except that handle results
 * are set to NULL and a transfer that ended early (ORVANE_E_BROKEN_PIPE,
 * ORVANE_E_CANCELLED, ORVANE_E_TIMED_OUT) still reports its count. No C++ exception ever leaves
 * a function of this header.
 *
 * Messages. A failing call leaves a message on its thread, readable with
 * orvane_last_error_message(): the function's name, the pipe or path it
 * concerned where that helps, and the library's own text of the failure,
 * which names the exception and its items (the description, the file name,
 * the system's error text, the refused position) and, for a pipe, the
 * system's code with its name and meaning ("error 2 (ERROR_FILE_NOT_FOUND):
 * no server has created the pipe"); orvane_last_error_code() gives that
 * code alone. A successful call leaves the message and code as they were.
 * The library also writes WARNING and ERROR lines through glog, to
 * standard error unless the process has set glog up.
 *
 * Connecting. Opening a pipe (orvane_input_create_pipe,
 * orvane_output_create_pipe, orvane_duplex_pipe_create,
 * orvane_pipe_acceptor_create) tells the causes a
 * caller acts on by status: retry on ORVANE_E_NO_SERVER and ORVANE_E_BUSY,
 * give up on ORVANE_E_ACCESS_DENIED and ORVANE_E_BAD_NAME. Other causes stay
 * ORVANE_E_IO.
 *
 * Ownership. Each handle is released with its type's release function
 * (NULL is accepted); a handle is never released twice. Handles given to a
 * constructor (a bit reader's input, a channel's streams) may be released
 * at once: the new object holds its own reference. Strings and buffers the
 * library hands back are the caller's, released with orvane_free().
 *
 * Threads. A handle is used by one thread at a time, except that cancel
 * functions may be called from any thread, the input and output of one
 * duplex pipe may be used on two threads, and a channel may be read on one
 * thread and written on another (writes from several threads are not
 * serialized: keep each write whole yourself). Release a handle only when
 * no other call on it is running.
 *
 * Unloading. Once a thread has called a function of this header that keeps
 * its message (a failing call, orvane_last_error_message), OrvaneIO.dll
 * stays loaded until the process ends: FreeLibrary (NativeLibrary.Free)
 * leaves it in place. That thread's message is cleaned up when the thread
 * ends, by code in the DLL, which an unload before then would leave the
 * thread unable to finish. A DLL nothing has used unloads as usual. On
 * POSIX, dlclose waits for those threads itself.
 *
 * Time-outs. No wait has one unless asked for: a client end's open may
 * wait for its server and a server end for its client
 * (orvane_input_create_pipe_ex and the other _ex calls), and the reads and
 * writes of pipes and standard streams (orvane_input_set_timeout,
 * orvane_output_set_timeout) and a channel's reads
 * (orvane_channel_set_read_timeout) may be bounded. A wait that outlasts its time
 * gives ORVANE_E_TIMED_OUT, with the count moved before it, and leaves the
 * handle usable: it is neither the end of the data nor a cancel. Times are
 * milliseconds (int64_t); a negative one means no time-out.
 *
 * Sizes, positions and counts are byte counts (uint64_t). Paths and pipe
 * names are UTF-8. Pipe names have the form "\\.\pipe\NAME" (as a C string
 * literal "\\\\.\\pipe\\NAME"); orvane_generate_pipe_name gives fresh ones.
 * On Windows a name goes to the system's wide calls (CreateNamedPipeW,
 * CreateFileW) in UTF-16, so that it meets a peer that names the pipe with
 * the same characters through them (.NET, Qt). On POSIX NAME may hold any
 * character but NUL, and the whole name at most 256 UTF-16 units; the
 * socket that stands for it is in docs/pipes-posix.md. Bytes that are not
 * UTF-8 give ORVANE_E_BAD_NAME (code 123). (The C++ classes read a name
 * given as a std::string in the ANSI code page instead: PipeName::Utf8 is
 * what this interface passes them.)
 */

#include <OrvaneIO/Export.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the functions of this header. */
typedef enum orvane_status {
    ORVANE_OK = 0,
    /* A null handle or pointer where one is needed, a bit count above 64, a
       protocol outside orvane_protocol. */
    ORVANE_E_INVALID_ARGUMENT = -1,
    /* A stream failure: a file that cannot be opened, created, positioned
       or written, a position beyond the end of a memory or string stream, a
       pipe that cannot be created, opened, read or written, a bit reader
       whose input has run out. */
    ORVANE_E_IO = -2,
    /* A write to a pipe or the standard output ended early: its reader has
       gone. The count written is still reported. */
    ORVANE_E_BROKEN_PIPE = -3,
    /* A transfer given up because the handle was cancelled; the count moved
       so far is still reported. */
    ORVANE_E_CANCELLED = -4,
    /* The pipe or standard stream ended on an earlier transfer (end of data,
       a reader gone, a cancel) and has closed itself: every later transfer
       fails so. */
    ORVANE_E_CLOSED = -5,
    /* Memory ran out, or a string stream cannot grow that far. */
    ORVANE_E_NO_MEMORY = -6,
    /* The stream has no such operation: a position or size asked of a
       sequential stream, a bit reader or writer over one, the string of an
       output that is not a string output. */
    ORVANE_E_UNSUPPORTED = -7,
    /* The process has no standard input or output. */
    ORVANE_E_UNAVAILABLE = -8,
    /* Any other failure (a temporary name that cannot be produced, the
       system's random source, thread resources): see the message. */
    ORVANE_E_FAILED = -9,
    /* Opening a pipe: no server has created it (yet); system code 2,
       ERROR_FILE_NOT_FOUND. Worth a retry. */
    ORVANE_E_NO_SERVER = -10,
    /* Opening a pipe: another server has the name, or the server already
       has its client; system code 231, ERROR_PIPE_BUSY. Worth a retry. (On
       Windows the system refuses a second server end of a name as
       ORVANE_E_ACCESS_DENIED, code 5; Wine as busy.) */
    ORVANE_E_BUSY = -11,
    /* Opening a pipe: refused, because its server or the pipe folder belongs
       to another user, or the pipe folder is unsafe (the log line says
       which); system code 5, ERROR_ACCESS_DENIED. */
    ORVANE_E_ACCESS_DENIED = -12,
    /* Opening a pipe: not a name a pipe can have (bytes that are not
       UTF-8, nothing after the prefix; on POSIX also more than 256 UTF-16
       units); system code 123, ERROR_INVALID_NAME. */
    ORVANE_E_BAD_NAME = -13,
    /* A wait with a time-out outlasted it: no server or client came in
       time, or a read or write did not finish. The count moved before it
       is still reported, and the handle may be used again. */
    ORVANE_E_TIMED_OUT = -14,
    /* A try_read found nothing there now; more may come: wait for the
       object's wait handle again. Not a failure: the thread's message is
       left as it was. */
    ORVANE_E_WOULD_BLOCK = -15
} orvane_status;

/* The system's own handle of an object: a HANDLE on Windows, a file
   descriptor elsewhere (Orvane::Core::NativeHandle). */
#if defined(_WIN32)
typedef void* orvane_native_handle;
#else
typedef int orvane_native_handle;
#endif

/* How a pipe's read or write becomes chunked transfers of at most 4096
   bytes. */
typedef enum orvane_protocol {
    /* A read or write waits until the whole request is moved or the pipe
       ends: a short count means the end. */
    ORVANE_PROTOCOL_DEFAULT = 0,
    /* A read or write moves one chunk, at most 4096 bytes: a short count is
       normal, 0 means the end. */
    ORVANE_PROTOCOL_RAW = 1
} orvane_protocol;

/* A byte source: memory, a string, a file, a null stream, a pipe, the
   standard input. */
typedef struct orvane_input orvane_input;
/* A byte sink: a string, a file, a null stream, a pipe, the standard
   output. */
typedef struct orvane_output orvane_output;
/* Bit fields read from a random-access input. */
typedef struct orvane_bit_reader orvane_bit_reader;
/* Bit fields written to a random-access output. */
typedef struct orvane_bit_writer orvane_bit_writer;
/* Length-prefixed messages over an input and an output. */
typedef struct orvane_channel orvane_channel;
/* One pipe name served to several clients at once. */
typedef struct orvane_pipe_acceptor orvane_pipe_acceptor;

/* ---- Errors, strings, version ------------------------------------------ */

/* The message of the last call that failed on this thread; "" when none
   has. Owned by the library: valid until the next failing call on this
   thread. Never NULL. */
ORVANEIO_API const char* orvane_last_error_message(void);

/* The system's error code behind the last call that failed on this
   thread, in Windows numbering on every platform (the number the library's
   log line shows: 2 no server, 231 busy, 5 access denied, 123 bad name,
   ...); 0 when that failure had none (a bad argument, a transfer that ended
   early, a file's failure, which the message tells). */
ORVANEIO_API uint32_t orvane_last_error_code(void);

/* The name of a status code ("ORVANE_E_IO"), or "unknown status". Static
   text. */
ORVANEIO_API const char* orvane_status_name(int status);

/* Releases a string or buffer the library handed back. NULL is accepted. */
ORVANEIO_API void orvane_free(void* memory);

/* The version of the library the program runs with, "MAJOR.MINOR.PATCH".
   Static text. */
ORVANEIO_API const char* orvane_version(void);

/* ---- Inputs ---------------------------------------------------------------
   Memory, string, file and null inputs are random access: they have a size
   and a position. Pipes and the standard input are sequential: the position
   and size functions give ORVANE_E_UNSUPPORTED. */

/* Reads `size` bytes at `data`, which the caller keeps alive and unchanged
   for the input's life; nothing is copied. `data` may be NULL when `size`
   is 0. Reads past the end return 0 bytes; a position past the size is
   refused (ORVANE_E_IO) and leaves the position. */
ORVANEIO_API int orvane_input_create_memory(const void* data, uint64_t size, orvane_input** input);

/* Reads a copy of the `size` bytes at `data`, which the caller may free at
   once. Otherwise as a memory input. */
ORVANEIO_API int orvane_input_create_string(const void* data, uint64_t size, orvane_input** input);

/* Reads the file at `path`. The size is measured once, at open; a read
   returns fewer bytes than asked at the end, and a position past the end is
   accepted (the next read returns 0). ORVANE_E_IO when the file cannot be
   opened: the message names the file, "Can not open file for reading" and
   the system's error text. */
ORVANEIO_API int orvane_input_create_file(const char* path, orvane_input** input);

/* A path where an input is expected, with no data: reads return 0, size and
   position are 0, set_position is ignored. Touches no file. */
ORVANEIO_API int orvane_input_create_null(const char* path, orvane_input** input);

/* The server end (is_server non-zero: creates the pipe `name`; accepts its
   client on the first read) or client end (opens it) of an input pipe.
   When the pipe cannot be created or opened: ORVANE_E_NO_SERVER (a client
   end of a pipe no server has created), ORVANE_E_BUSY (a server end whose
   name another server has, a client end whose server has its client),
   ORVANE_E_ACCESS_DENIED (a server of another user, an unsafe pipe folder),
   ORVANE_E_BAD_NAME, or ORVANE_E_IO for any other cause; the code is in
   orvane_last_error_code(). A read that ends early has met the end of
   the data (the writer has gone) or a cancel (ORVANE_E_CANCELLED); the pipe
   has then closed itself and later reads give ORVANE_E_CLOSED. */
ORVANEIO_API int orvane_input_create_pipe(const char* name, int is_server, int protocol, orvane_input** input);

/* The same, waiting up to `wait_ms` for the other end: a client end tries
   again while no server has the pipe or its server is busy, a server end
   waits on each read until its client has come. ORVANE_E_TIMED_OUT when it
   did not come in time (a server end still waits on its next read); a
   negative `wait_ms` is orvane_input_create_pipe. */
ORVANEIO_API int orvane_input_create_pipe_ex(const char* name, int is_server, int protocol, int64_t wait_ms,
                                             orvane_input** input);

/* The process's standard input, read one chunk (at most 4096 bytes) at a
   time; 0 bytes at its end, then ORVANE_E_CLOSED. ORVANE_E_UNAVAILABLE when
   the process has none. `buffer_size` (may be NULL) receives the chunk
   size. Releasing the handle closes the process's standard input. Cancel
   does nothing: a read waits until data comes or the other end closes. */
ORVANEIO_API int orvane_input_create_stdin(orvane_input** input, uint64_t* buffer_size);

/* Copies at most `size` bytes into `buffer` and stores the count in
   `*count`; 0 means the end of the data (for a pipe with the Default
   protocol, any count below `size`). ORVANE_E_CANCELLED, with the count,
   when a cancel of this input ended the read. */
ORVANEIO_API int orvane_input_read(orvane_input* input, void* buffer, uint64_t size, uint64_t* count);

/* How long each read of a pipe (its input side, for a duplex pipe) or of
   the standard input may wait, in milliseconds; negative: no time-out (the
   default). A read past it gives ORVANE_E_TIMED_OUT with the count of bytes
   it had read, and the next read goes on from there. On Windows a standard
   input that is not an overlapped pipe reads without one.
   ORVANE_E_UNSUPPORTED for other inputs. */
ORVANEIO_API int orvane_input_set_timeout(orvane_input* input, int64_t milliseconds);

/* Asks a pipe to give up a read that is waiting; from any thread. A cancel
   that comes before the read has started waiting may be forgotten: repeat
   it until the read returns. Does nothing on other inputs. */
ORVANEIO_API int orvane_input_cancel(orvane_input* input);

ORVANEIO_API int orvane_input_get_size(orvane_input* input, uint64_t* size);
ORVANEIO_API int orvane_input_get_position(orvane_input* input, uint64_t* position);
/* Where the next read starts; see each input for a position past the size. */
ORVANEIO_API int orvane_input_set_position(orvane_input* input, uint64_t position);

ORVANEIO_API void orvane_input_release(orvane_input* input);

/* ---- Outputs ------------------------------------------------------------ */

/* Writes into a string the library holds, growing it as needed, starting
   at position 0; orvane_output_get_string hands out a copy. set_size cuts
   or zero-extends it (the position follows a cut); a position past the
   size is refused (ORVANE_E_IO); a size it cannot reach gives
   ORVANE_E_NO_MEMORY and leaves the string. */
ORVANEIO_API int orvane_output_create_string(orvane_output** output);

/* A copy of a string output's bytes: `*data` (release it with orvane_free;
   one byte past the end holds a 0, so text may be used as a C string) and
   their count `*size`. ORVANE_E_UNSUPPORTED for other outputs. */
ORVANEIO_API int orvane_output_get_string(orvane_output* output, void** data, uint64_t* size);

/* Creates the file at `path` (and its missing folders), or empties an
   existing one. Each write is flushed before it returns. set_size cuts or
   zero-extends the file; a position past the end is accepted, and a later
   write leaves a gap of zeros. Failures give ORVANE_E_IO with the system's
   error text. */
ORVANEIO_API int orvane_output_create_file(const char* path, orvane_output** output);

/* A path where an output is expected, with no data: writes take nothing
   and return 0 bytes with ORVANE_OK; size and position are 0; set_size and
   set_position are ignored. Touches no file. */
ORVANEIO_API int orvane_output_create_null(const char* path, orvane_output** output);

/* The server end (creates the pipe `name`; accepts its client on the first
   write) or client end (opens it) of an output pipe. When the pipe cannot
   be created or opened, the statuses of orvane_input_create_pipe. A write whose reader has gone gives
   ORVANE_E_BROKEN_PIPE (ORVANE_E_CANCELLED after a cancel), with the count
   written; the pipe has then closed itself and later writes give
   ORVANE_E_CLOSED. A write never raises SIGPIPE. */
ORVANEIO_API int orvane_output_create_pipe(const char* name, int is_server, int protocol, orvane_output** output);

/* The same, waiting up to `wait_ms` for the other end, as
   orvane_input_create_pipe_ex does (a server end waits on each write). */
ORVANEIO_API int orvane_output_create_pipe_ex(const char* name, int is_server, int protocol, int64_t wait_ms,
                                              orvane_output** output);

/* The process's standard output, written one chunk (at most 4096 bytes) a
   call: the count tells how much was taken. ORVANE_E_BROKEN_PIPE when the
   reader has gone, ORVANE_E_CLOSED after that; ORVANE_E_UNAVAILABLE when
   the process has no standard output. `buffer_size` (may be NULL) receives
   the chunk size. Releasing the handle closes the process's standard
   output. */
ORVANEIO_API int orvane_output_create_stdout(orvane_output** output, uint64_t* buffer_size);

/* Writes at most `size` bytes from `data` and stores the count taken in
   `*count`. */
ORVANEIO_API int orvane_output_write(orvane_output* output, const void* data, uint64_t size, uint64_t* count);

/* How long each write of a pipe (its output side, for a duplex pipe) or of
   the standard output may wait, in milliseconds; negative: no time-out.
   A write past it gives ORVANE_E_TIMED_OUT with the count the peer had
   taken, and the next write goes on from there. ORVANE_E_UNSUPPORTED for
   other outputs. */
ORVANEIO_API int orvane_output_set_timeout(orvane_output* output, int64_t milliseconds);

/* Asks a pipe to give up a write that is waiting; from any thread, with the
   same caveat as orvane_input_cancel. On a duplex pipe's output it gives up
   a waiting read instead (as on its input). Does nothing on other
   outputs. */
ORVANEIO_API int orvane_output_cancel(orvane_output* output);

ORVANEIO_API int orvane_output_get_size(orvane_output* output, uint64_t* size);
/* Asks for a new size; see each output for what it does with it. */
ORVANEIO_API int orvane_output_set_size(orvane_output* output, uint64_t size);
ORVANEIO_API int orvane_output_get_position(orvane_output* output, uint64_t* position);
ORVANEIO_API int orvane_output_set_position(orvane_output* output, uint64_t position);

ORVANEIO_API void orvane_output_release(orvane_output* output);

/* ---- Duplex pipe -------------------------------------------------------- */

/* Both directions over one pipe `name`, as an input and an output handle on
   the same pipe (release both; the pipe closes when the last goes). One
   thread may read while another writes. The server end does not wait for
   its client: the client must have opened the pipe before the first
   transfer. Cancel, through either handle, gives up a waiting read.
   `buffer_size` (may be NULL) receives the chunk size (4096). When the pipe
   cannot be created or opened, the statuses of orvane_input_create_pipe. */
ORVANEIO_API int orvane_duplex_pipe_create(const char* name, int is_server, int protocol, orvane_input** input,
                                           orvane_output** output, uint64_t* buffer_size);

/* The same, waiting up to `wait_ms` for the other end: a client end for its
   server, a server end, before it returns, for its client to open the
   pipe. ORVANE_E_TIMED_OUT when it did not come in time; a negative
   `wait_ms` is orvane_duplex_pipe_create. */
ORVANEIO_API int orvane_duplex_pipe_create_ex(const char* name, int is_server, int protocol, int64_t wait_ms,
                                              orvane_input** input, orvane_output** output, uint64_t* buffer_size);

/* ---- Serving several clients ---------------------------------------------
   An acceptor serves one duplex pipe name to several clients at once: each
   client opens the name with orvane_duplex_pipe_create (is_server 0), or
   for one direction orvane_input_create_pipe or orvane_output_create_pipe,
   and waits, already connected, until it is accepted; each one accepted is
   a duplex pipe of its own, independent of the others and of the
   acceptor. One thread at a time accepts; orvane_pipe_acceptor_cancel and
   orvane_pipe_acceptor_get_wait_handle may be called from any thread. */

/* Serves the pipe `name`, with room for `backlog` clients waiting to be
   accepted at once (0: 16); one more finds the pipe busy. When the name
   cannot be served, the statuses of orvane_input_create_pipe for a server
   end: ORVANE_E_BUSY (or on Windows ORVANE_E_ACCESS_DENIED) when another
   server has it. */
ORVANEIO_API int orvane_pipe_acceptor_create(const char* name, uint32_t backlog, orvane_pipe_acceptor** acceptor);

/* The next client, as the input and output handles of one duplex pipe (as
   orvane_duplex_pipe_create gives them), waiting up to `timeout_ms` for one
   (negative: as long as it takes). ORVANE_E_TIMED_OUT when none came in
   time, ORVANE_E_CANCELLED when orvane_pipe_acceptor_cancel ended the
   wait; the handles are then NULL and the acceptor goes on. `buffer_size`
   (may be NULL) receives the chunk size (4096). */
ORVANEIO_API int orvane_pipe_acceptor_accept(orvane_pipe_acceptor* acceptor, int protocol, int64_t timeout_ms,
                                             orvane_input** input, orvane_output** output, uint64_t* buffer_size);

/* The same without a wait: ORVANE_E_WOULD_BLOCK, with NULL handles, when
   no client waits (not a failure: the thread's message is left as it
   was). */
ORVANEIO_API int orvane_pipe_acceptor_try_accept(orvane_pipe_acceptor* acceptor, int protocol, orvane_input** input,
                                                 orvane_output** output, uint64_t* buffer_size);

/* Ends the accept that waits, or else the next one that would wait; a
   client already waiting is accepted all the same. From any thread. */
ORVANEIO_API int orvane_pipe_acceptor_cancel(orvane_pipe_acceptor* acceptor);

/* The acceptor's wait handle, as the event loops' handles are (see Event
   loops below): signalled while a client waits to be accepted; on its
   signal, try_accept until ORVANE_E_WOULD_BLOCK (it may be signalled for a
   moment with no client: see PipeAcceptor::GetWaitHandle). It stays the
   acceptor's: only wait on it, never close or read it. */
ORVANEIO_API int orvane_pipe_acceptor_get_wait_handle(orvane_pipe_acceptor* acceptor, orvane_native_handle* handle);

/* Stops serving the name: clients still waiting see their pipe end;
   accepted ones go on. */
ORVANEIO_API void orvane_pipe_acceptor_release(orvane_pipe_acceptor* acceptor);

/* ---- Native handles -------------------------------------------------------
   The system's own handle of a stream, as orvane_native_handle carries it. */

/* No handle. */
#if defined(_WIN32)
#define ORVANE_NO_NATIVE_HANDLE ((orvane_native_handle)0)
#else
#define ORVANE_NO_NATIVE_HANDLE ((orvane_native_handle)-1)
#endif

/* An input read from `handle`, the read end of a pipe (pipe(2), CreatePipe),
   a socket, a file or a terminal of the caller's, through `protocol`, as
   pipes are. With `take_ownership` non-zero the input owns it from now on
   (closes it when released, and makes it close-on-exec); else it reads a
   copy of its own, and the caller's stays the caller's to close whenever it
   likes. Its flags are left alone: on POSIX a pipe is read through a
   description opened again for the library, nonblocking, so that cancels
   and time-outs work; on Windows only a handle opened for overlapped
   transfers is read so, any other as the system reads it. ORVANE_E_IO, with
   code 6 (ERROR_INVALID_HANDLE), for a value that names nothing open; a
   handle to be taken is then still the caller's. */
ORVANEIO_API int orvane_input_create_native(orvane_native_handle handle, int take_ownership, int protocol,
                                            orvane_input** input);

/* The same for an output that writes to `handle` (a pipe's write end, a
   socket, a file, a terminal); a write never raises SIGPIPE. */
ORVANEIO_API int orvane_output_create_native(orvane_native_handle handle, int take_ownership, int protocol,
                                             orvane_output** output);

/* Both directions over one `handle` that reads and writes (a socket of
   socketpair, a duplex named pipe's end), as orvane_duplex_pipe_create hands
   them out; the rest as orvane_input_create_native says. */
ORVANEIO_API int orvane_duplex_create_native(orvane_native_handle handle, int take_ownership, int protocol,
                                             orvane_input** input, orvane_output** output, uint64_t* buffer_size);

/* The handle a pipe made around a handle, a standard stream, a file or (on
   Windows) any pipe moves its bytes through. It stays the stream's: valid
   until the stream is released or has ended, never to be closed by the
   caller. ORVANE_E_UNSUPPORTED for other streams (memory, strings, null
   streams, a POSIX named pipe's end, which has no one descriptor) and once
   the stream has ended. */
ORVANEIO_API int orvane_input_get_native(orvane_input* input, orvane_native_handle* handle);
ORVANEIO_API int orvane_output_get_native(orvane_output* output, orvane_native_handle* handle);

/* ---- Child processes ------------------------------------------------------
   A program started with each of its standard streams where the caller
   says. No shell: the arguments reach it exactly (on Windows quoted for the
   C runtime's rules); a program name without a folder is looked for as the
   system does (PATH). Only its standard streams reach it: every other
   descriptor or handle of the process stays out of it. */

typedef struct orvane_process orvane_process;

/* Where one of the child's standard streams goes. */
typedef enum orvane_child_stream_kind {
    /* The parent's own (also what a NULL orvane_child_stream gives). */
    ORVANE_CHILD_INHERIT = 0,
    /* A new pipe; the parent's end comes from orvane_process_stdin,
       orvane_process_stdout or orvane_process_stderr, with the Default
       protocol. */
    ORVANE_CHILD_PIPE = 1,
    /* The null device. */
    ORVANE_CHILD_NULL = 2,
    /* None: the child starts without it. */
    ORVANE_CHILD_CLOSED = 3,
    /* The file `path`: read from its start, or created (emptied) and
       written. */
    ORVANE_CHILD_FILE = 4,
    /* A copy of the caller's `handle`, which stays the caller's. */
    ORVANE_CHILD_NATIVE = 5,
    /* The handle of one of the library's streams (see orvane_input_get_native):
       `input` for the standard input, `output` for the others. */
    ORVANE_CHILD_STREAM = 6
} orvane_child_stream_kind;

typedef struct orvane_child_stream {
    int kind; /* an orvane_child_stream_kind */
    const char* path;
    orvane_native_handle handle;
    orvane_input* input;
    orvane_output* output;
} orvane_child_stream;

/* Starts `program` with `arguments` (a NULL-terminated list of UTF-8
   strings after the program's own name; NULL for none), the whole
   `environment` ("NAME=value" entries, NULL-terminated; NULL: the
   parent's), in `folder` (NULL: the parent's current one), its standard
   input, output and error as `in`, `out` and `err` say (each may be NULL:
   inherited). A program that cannot be started gives ORVANE_E_IO with the
   system's code in orvane_last_error_code() (2: no such program or folder,
   5: not allowed) and nothing started, never a child that exits with 127;
   so does a file that cannot be opened for it. ORVANE_E_INVALID_ARGUMENT
   for an unknown kind or a stream without a handle. */
ORVANEIO_API int orvane_process_start(const char* program, const char* const* arguments, const char* const* environment,
                                      const char* folder, const orvane_child_stream* in, const orvane_child_stream* out,
                                      const orvane_child_stream* err, orvane_process** process);

/* The parent's ends of the pipes asked for (ORVANE_CHILD_PIPE): a new handle
   each call, released as any; ORVANE_E_UNAVAILABLE for a stream that is no
   pipe, and for standard input once closed. */
ORVANEIO_API int orvane_process_stdin(orvane_process* process, orvane_output** input);
ORVANEIO_API int orvane_process_stdout(orvane_process* process, orvane_input** output);
ORVANEIO_API int orvane_process_stderr(orvane_process* process, orvane_input** error);

/* Lets go of the process's own reference to its standard input's pipe: the
   child reads the end of its data once every handle from
   orvane_process_stdin has been released too. */
ORVANEIO_API int orvane_process_close_stdin(orvane_process* process);

/* Waits up to `timeout_ms` (negative: as long as it takes; 0: a look) for
   the child to end: ORVANE_OK with its exit code in `*exit_code` (may be
   NULL; 128 + the signal when a signal ended it, 137 on Windows when
   orvane_process_kill did), or ORVANE_E_TIMED_OUT while it still runs. */
ORVANEIO_API int orvane_process_wait(orvane_process* process, int64_t timeout_ms, int* exit_code);

/* The exit code of a child that has ended; ORVANE_E_UNAVAILABLE while it
   runs. */
ORVANEIO_API int orvane_process_exit_code(orvane_process* process, int* exit_code);

/* Ends the child at once (SIGKILL, TerminateProcess); nothing once it has
   ended. */
ORVANEIO_API int orvane_process_kill(orvane_process* process);

/* POSIX: sends `signal`. ORVANE_E_UNAVAILABLE once the child has ended, and
   on Windows for anything but 9 (which is orvane_process_kill). */
ORVANEIO_API int orvane_process_signal(orvane_process* process, int signal);

ORVANEIO_API int orvane_process_id(orvane_process* process, uint64_t* id);

/* Kills a child that still runs and waits for it (no child outlives its
   handle unseen, none is left a zombie); pipe handles taken from it live
   on. NULL is accepted. */
ORVANEIO_API void orvane_process_release(orvane_process* process);

/* ---- Bit fields ---------------------------------------------------------
   Most significant bit first, big-endian across bytes. The reader and
   writer need a random-access stream (ORVANE_E_UNSUPPORTED otherwise) and
   hold their own reference to it. */

ORVANEIO_API int orvane_bit_reader_create(orvane_input* input, orvane_bit_reader** reader);
/* The next `count` (0 to 64) bits as a number, the first bit read the most
   significant. ORVANE_E_IO when the input runs out (the bits that call had
   taken are lost); ORVANE_E_INVALID_ARGUMENT above 64 (nothing is read). */
ORVANEIO_API int orvane_bit_reader_read(orvane_bit_reader* reader, unsigned count, uint64_t* value);
/* The unread bits of the current byte and of every byte from the input's
   position to its size. */
ORVANEIO_API int orvane_bit_reader_bits_left(orvane_bit_reader* reader, uint64_t* bits);
/* Drops the unread bits of the current byte. */
ORVANEIO_API int orvane_bit_reader_skip_to_byte(orvane_bit_reader* reader);
ORVANEIO_API void orvane_bit_reader_release(orvane_bit_reader* reader);

/* Each byte is written to the output the moment it is full; release does
   not flush: call orvane_bit_writer_flush for a partial byte. */
ORVANEIO_API int orvane_bit_writer_create(orvane_output* output, orvane_bit_writer** writer);
/* Appends the low `count` bits of `value`, the highest first. A count from
   9 to 64 appends (count - 8) zero bits, then the 8 bits of `value`.
   ORVANE_E_INVALID_ARGUMENT above 64. When the output fails, the full byte
   stays pending and goes out first on the next write. */
ORVANEIO_API int orvane_bit_writer_write_bits(orvane_bit_writer* writer, uint8_t value, unsigned count);
/* Appends `size` whole bytes. */
ORVANEIO_API int orvane_bit_writer_write_data(orvane_bit_writer* writer, const void* data, uint64_t size);
/* Pads an unfinished byte with zero bits and writes it. */
ORVANEIO_API int orvane_bit_writer_flush(orvane_bit_writer* writer);
ORVANEIO_API void orvane_bit_writer_release(orvane_bit_writer* writer);

/* ---- Message channel ------------------------------------------------------
   A frame is the payload length as 8 little-endian bytes, then the payload;
   a length of 0 ends the stream. The input should deliver whole requests
   (a pipe with the Default protocol). */

/* Told that a message of `size` bytes has arrived. Called on the channel's
   reader thread, once per message, with the channel's lock held, before a
   waiting reader wakes. It may call orvane_channel_write,
   orvane_channel_cancel and orvane_channel_read_data_size on its channel,
   nothing else of that channel: read, is_data_available and set_listener
   would wait for the lock it holds, and release would wait for the thread
   it runs on, so each of these writes an ERROR line and ends the process
   (abort). It must return normally (no longjmp, no exception of the
   caller's language). The next message may be announced as soon as this
   one has been read to its end, before the read that ended it returns: a
   size kept from here is this message's only until then (take it before
   the read that gets the last byte, or keep one per message, in order). */
typedef void (*orvane_listener)(void* user, uint64_t size);

/* A channel over `input` and `output`. With `reader_thread` non-zero a
   thread reads frames in the background and keeps one message pending
   until it has been read to its end; without it, reads go straight to the
   input. */
ORVANEIO_API int orvane_channel_create(orvane_input* input, orvane_output* output, int reader_thread,
                                       orvane_channel** channel);

/* Sends `size` bytes as one frame; `*count` receives the payload bytes the
   output took. size 0 sends the end of the stream. ORVANE_E_BROKEN_PIPE
   when the output stopped taking bytes (a frame cut inside its length sends
   no payload: the count is 0). */
ORVANEIO_API int orvane_channel_write(orvane_channel* channel, const void* data, uint64_t size, uint64_t* count);

/* With a reader thread: waits for a message and copies at most `size` of
   its bytes; a read asking for more than is left gets what is left and
   completes the message, and a read of part of it leaves the rest to the
   next read, on this thread or another one waiting. 0 bytes once the reader has ended (the peer's end
   of stream, the end of the input, an error); the first such read after an
   orvane_channel_cancel gives ORVANE_E_CANCELLED instead. Without a reader
   thread: a read of the input (orvane_channel_read_data_size first, then
   the payload). */
ORVANEIO_API int orvane_channel_read(orvane_channel* channel, void* buffer, uint64_t size, uint64_t* count);

/* With a reader thread: how long each orvane_channel_read may wait for a
   message, in milliseconds; negative: as long as it takes (the default).
   A read past it gives ORVANE_E_TIMED_OUT with a count of 0, having taken
   nothing; a message that comes later is there for the next read.
   ORVANE_E_UNSUPPORTED without a reader thread (set the input's time-out
   instead). */
ORVANEIO_API int orvane_channel_set_read_timeout(orvane_channel* channel, int64_t milliseconds);

/* Reads the length of the next frame straight from the input (for a channel
   without a reader thread); 0 when the input ends first. */
ORVANEIO_API int orvane_channel_read_data_size(orvane_channel* channel, uint64_t* size);

/* *available: 1 while a message is waiting to be read, else 0. */
ORVANEIO_API int orvane_channel_is_data_available(orvane_channel* channel, int* available);

/* Cancels the channel's input (not its output): a reader thread whose read
   gives up ends. From any thread; repeat it until the waiting read has
   returned (see orvane_input_cancel). */
ORVANEIO_API int orvane_channel_cancel(orvane_channel* channel);

/* Makes `listener` (with `user`, passed back untouched) the one that hears
   of the next message; NULL removes it. A message already pending is not
   announced. When this returns, the previous listener is not running and
   will not be called again, so its `user` may be freed. */
ORVANEIO_API int orvane_channel_set_listener(orvane_channel* channel, orvane_listener listener, void* user);

/* Stops and joins the reader thread (an unread message is dropped and the
   listener is not called) and drops the channel's streams. */
ORVANEIO_API void orvane_channel_release(orvane_channel* channel);

/* ---- Event loops ----------------------------------------------------------
   A channel with a reader thread, and a pipe's input (of an input pipe or a
   duplex pipe), give an event loop a handle to watch and a read that never
   waits. The handle is a file descriptor that polls readable (POSIX) or an
   event HANDLE that is signalled (Windows); it belongs to its object: never
   close it, and stop watching it before the object is released. Any thread
   may wait on it; watch it for reading only. A loop waits for the handle
   (poll, WaitForMultipleObjects, QSocketNotifier, uv_poll, an Asio
   descriptor), then calls try_read until ORVANE_E_WOULD_BLOCK, then waits
   again. Once the object has ended its handle stays signalled and every
   try_read tells the end again. Blocking reads, cancels and time-outs work
   beside them; no byte or message is taken twice. */

/* The channel's wait handle, made on the first call (later calls give the
   same one): signalled while a message is pending and not yet read to its
   end, or once none will come (the peer's end of stream, the end of the
   input, an error, a cancel), clear otherwise. ORVANE_E_UNSUPPORTED for a
   channel without a reader thread; ORVANE_E_IO when the system has no
   descriptor or event left. */
ORVANEIO_API int orvane_channel_get_wait_handle(orvane_channel* channel, orvane_native_handle* handle);

/* Hands out at most `size` bytes of the pending message, as
   orvane_channel_read does, without waiting: ORVANE_OK with the count;
   ORVANE_E_WOULD_BLOCK (count 0) when no message is pending; ORVANE_OK with
   a count of 0 once no message will come; ORVANE_E_CANCELLED (count 0) once
   the channel has been cancelled. Any thread may call it, beside reads on
   other threads. ORVANE_E_UNSUPPORTED without a reader thread. */
ORVANEIO_API int orvane_channel_try_read(orvane_channel* channel, void* buffer, uint64_t size, uint64_t* count);

/* A pipe input's wait handle, made on the first call: signalled when data
   may be read (on a server end still without its client: when one may be
   accepted), and for good once the pipe has ended. A hint: it may be
   signalled with nothing there. ORVANE_E_UNSUPPORTED for other inputs;
   ORVANE_E_IO when the system has no descriptor or event left. Call it on
   the thread that reads the input, or while no read runs. */
ORVANEIO_API int orvane_input_get_wait_handle(orvane_input* input, orvane_native_handle* handle);

/* One transfer of what has come, at most min(size, 4096) bytes, whatever
   the protocol, without waiting: ORVANE_OK with the count;
   ORVANE_E_WOULD_BLOCK (count 0) when nothing is there; ORVANE_OK with a
   count of 0 once the data has ended (each time it is asked, where
   orvane_input_read would give ORVANE_E_CLOSED); ORVANE_E_CANCELLED (count
   0) once a cancel has ended the pipe. ORVANE_E_UNSUPPORTED for inputs
   other than pipes. One read at a time: not beside orvane_input_read of
   the same input on another thread. A `size` of 0 moves nothing and gives
   ORVANE_OK when data is there or the pipe has ended. */
ORVANEIO_API int orvane_input_try_read(orvane_input* input, void* buffer, uint64_t size, uint64_t* count);

/* ---- Logging --------------------------------------------------------------
   The library writes WARNING and ERROR lines through glog: a pipe whose
   peer has gone, a channel whose input closed inside a frame, a failed
   system call. A process that has not set glog up (a C, Python or .NET
   program) sees them on standard error, after glog's "Logging before
   InitGoogleLogging()" notice. The two calls below set such a process's
   glog up the first time either is called: standard error only, no log
   files, no notice. In a process that has set glog up itself (a C++
   program calling google::InitGoogleLogging), they change only the level
   and add the callback, and the process must not call InitGoogleLogging
   after them. glog's own environment variables work as well, read when
   the library is loaded: GLOG_minloglevel=2 keeps only ERROR and FATAL
   lines, GLOG_minloglevel=4 none. */

/* The severities of the library's lines, as glog numbers them. */
typedef enum orvane_log_level {
    ORVANE_LOG_INFO = 0,
    ORVANE_LOG_WARNING = 1,
    ORVANE_LOG_ERROR = 2,
    ORVANE_LOG_FATAL = 3,
    /* Above every severity: no line at all. */
    ORVANE_LOG_OFF = 4
} orvane_log_level;

/* Lines below `level` are dropped, wherever they would go (standard error,
   the callback, the process's own glog destinations): glog's minloglevel.
   ORVANE_E_INVALID_ARGUMENT outside orvane_log_level. */
ORVANEIO_API int orvane_set_log_level(int level);

/* Told one log line: its severity (an orvane_log_level), the source file's
   name and line, and the text without glog's prefix, as a C string valid
   during the call. Called on the thread that logs, possibly several at
   once; it must not call orvane_set_log_callback and must return
   normally. */
typedef void (*orvane_log_callback)(void* user, int level, const char* file, int line, const char* message);

/* Hands every line at or above the level to `callback` (with `user`,
   passed back untouched) instead of standard error; NULL gives standard
   error back. When this returns, the previous callback is not running and
   will not be called again, so its `user` may be freed. */
ORVANEIO_API int orvane_set_log_callback(orvane_log_callback callback, void* user);

/* ---- Names and files ---------------------------------------------------- */

/* "\\.\pipe\" and a fresh random UUID in lower case (45 characters); the
   pipe is not created. `*name`: release it with orvane_free. */
ORVANEIO_API int orvane_generate_pipe_name(char** name);

/* A full path in the temporary folder, naming nothing existing at the time
   of the call; nothing is created. `*name`: release it with orvane_free. */
ORVANEIO_API int orvane_generate_temp_file_name(char** name);

/* When the file or folder at `path` was created, in UTC, as "YYYY-MM-DD
   hh:mm:ss"; "" (with ORVANE_OK) when the path cannot be examined or the
   file system records no creation time. `*date`: release it with
   orvane_free. */
ORVANEIO_API int orvane_get_file_creation_date(const char* path, char** date);

/* Where the pipe `name` lives, for programs that reach it without this
   library: on POSIX its Unix socket, on Windows the name itself.
   ORVANE_E_INVALID_ARGUMENT when `name` is not a pipe name (or not
   UTF-8). `*path`: release it with orvane_free. */
ORVANEIO_API int orvane_get_pipe_path(const char* name, char** path);

#ifdef __cplusplus
}
#endif

#endif /* ORVANEIO_ORVANE_H */
