// OrvaneIO from C#: the C interface (OrvaneIO/orvane.h) through P/Invoke,
// and a thin IDisposable wrapper over its handles. Add this file to a
// project; the runtime loads libOrvaneIO.so (Linux, Mono or .NET) or
// OrvaneIO.dll (Windows) from its search path. A failing call throws an
// OrvaneException with the status and the library's message. Paths and
// pipe names go as UTF-8 (LPUTF8Str), as the library takes them: on Windows
// a pipe name reaches the system's wide calls, so it meets a
// NamedPipeServerStream or NamedPipeClientStream of the same name.
//
//   using (var output = Output.String()) {
//       output.Write(Encoding.UTF8.GetBytes("hello"));
//       byte[] bytes = output.GetString();
//   }
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace OrvaneIO
{
    public enum Status
    {
        Ok = 0, InvalidArgument = -1, Io = -2, BrokenPipe = -3, Cancelled = -4, Closed = -5, NoMemory = -6,
        Unsupported = -7, Unavailable = -8, Failed = -9,
        // Why a pipe could not be opened: retry on NoServer and Busy, give up
        // on AccessDenied and BadName.
        NoServer = -10, Busy = -11, AccessDenied = -12, BadName = -13, TimedOut = -14,
        // Not a failure: a try_read or try_accept found nothing yet.
        WouldBlock = -15,
    }

    public enum Protocol { Default = 0, Raw = 1 }

    public enum LogLevel { Info = 0, Warning = 1, Error = 2, Fatal = 3, Off = 4 }

    // The declarations of orvane.h, one for one.
    public static class Native
    {
        const string Library = "OrvaneIO";

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void Listener(IntPtr user, ulong size);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LogCallback(IntPtr user, int level, IntPtr file, int line, IntPtr message);

        [DllImport(Library)] public static extern IntPtr orvane_last_error_message();
        [DllImport(Library)] public static extern uint orvane_last_error_code();
        [DllImport(Library)] public static extern IntPtr orvane_status_name(int status);
        [DllImport(Library)] public static extern void orvane_free(IntPtr memory);
        [DllImport(Library)] public static extern IntPtr orvane_version();

        [DllImport(Library)] public static extern int orvane_input_create_memory(IntPtr data, ulong size, out IntPtr input);
        [DllImport(Library)] public static extern int orvane_input_create_string(byte[] data, ulong size, out IntPtr input);
        [DllImport(Library)]
        public static extern int orvane_input_create_file([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr input);
        [DllImport(Library)]
        public static extern int orvane_input_create_null([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr input);
        [DllImport(Library)]
        public static extern int orvane_input_create_pipe([MarshalAs(UnmanagedType.LPUTF8Str)] string name, int isServer,
                                                          int protocol, out IntPtr input);
        [DllImport(Library)]
        public static extern int orvane_input_create_pipe_ex([MarshalAs(UnmanagedType.LPUTF8Str)] string name, int isServer,
                                                             int protocol, long waitMs, out IntPtr input);
        [DllImport(Library)] public static extern int orvane_input_set_timeout(IntPtr input, long milliseconds);
        [DllImport(Library)] public static extern int orvane_input_create_stdin(out IntPtr input, out ulong bufferSize);
        [DllImport(Library)] public static extern int orvane_input_read(IntPtr input, byte[] buffer, ulong size, out ulong count);
        [DllImport(Library)] public static extern int orvane_input_cancel(IntPtr input);
        [DllImport(Library)] public static extern int orvane_input_get_size(IntPtr input, out ulong size);
        [DllImport(Library)] public static extern int orvane_input_get_position(IntPtr input, out ulong position);
        [DllImport(Library)] public static extern int orvane_input_set_position(IntPtr input, ulong position);
        [DllImport(Library)] public static extern void orvane_input_release(IntPtr input);
        // A native handle goes as an IntPtr (a HANDLE on Windows; elsewhere a
        // descriptor, which the ...Descriptor forms take and give as an int).
        [DllImport(Library)]
        public static extern int orvane_input_create_native(IntPtr handle, int takeOwnership, int protocol, out IntPtr input);
        [DllImport(Library, EntryPoint = "orvane_input_create_native")]
        public static extern int InputFromDescriptor(int descriptor, int takeOwnership, int protocol, out IntPtr input);
        [DllImport(Library)] public static extern int orvane_input_get_native(IntPtr input, out IntPtr handle);
        [DllImport(Library, EntryPoint = "orvane_input_get_native")]
        public static extern int InputDescriptor(IntPtr input, out int descriptor);
        [DllImport(Library)] public static extern int orvane_input_get_wait_handle(IntPtr input, out IntPtr handle);
        [DllImport(Library, EntryPoint = "orvane_input_get_wait_handle")]
        public static extern int InputWaitDescriptor(IntPtr input, out int descriptor);
        [DllImport(Library)] public static extern int orvane_input_try_read(IntPtr input, byte[] buffer, ulong size, out ulong count);

        [DllImport(Library)] public static extern int orvane_output_create_string(out IntPtr output);
        [DllImport(Library)] public static extern int orvane_output_get_string(IntPtr output, out IntPtr data, out ulong size);
        [DllImport(Library)]
        public static extern int orvane_output_create_file([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr output);
        [DllImport(Library)]
        public static extern int orvane_output_create_null([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr output);
        [DllImport(Library)]
        public static extern int orvane_output_create_pipe([MarshalAs(UnmanagedType.LPUTF8Str)] string name, int isServer,
                                                           int protocol, out IntPtr output);
        [DllImport(Library)]
        public static extern int orvane_output_create_pipe_ex([MarshalAs(UnmanagedType.LPUTF8Str)] string name,
                                                              int isServer, int protocol, long waitMs, out IntPtr output);
        [DllImport(Library)] public static extern int orvane_output_set_timeout(IntPtr output, long milliseconds);
        [DllImport(Library)] public static extern int orvane_output_create_stdout(out IntPtr output, out ulong bufferSize);
        [DllImport(Library)] public static extern int orvane_output_write(IntPtr output, byte[] data, ulong size, out ulong count);
        [DllImport(Library)] public static extern int orvane_output_cancel(IntPtr output);
        [DllImport(Library)] public static extern int orvane_output_get_size(IntPtr output, out ulong size);
        [DllImport(Library)] public static extern int orvane_output_set_size(IntPtr output, ulong size);
        [DllImport(Library)] public static extern int orvane_output_get_position(IntPtr output, out ulong position);
        [DllImport(Library)] public static extern int orvane_output_set_position(IntPtr output, ulong position);
        [DllImport(Library)] public static extern void orvane_output_release(IntPtr output);
        [DllImport(Library)]
        public static extern int orvane_output_create_native(IntPtr handle, int takeOwnership, int protocol, out IntPtr output);
        [DllImport(Library, EntryPoint = "orvane_output_create_native")]
        public static extern int OutputFromDescriptor(int descriptor, int takeOwnership, int protocol, out IntPtr output);
        [DllImport(Library)] public static extern int orvane_output_get_native(IntPtr output, out IntPtr handle);
        [DllImport(Library, EntryPoint = "orvane_output_get_native")]
        public static extern int OutputDescriptor(IntPtr output, out int descriptor);
        [DllImport(Library)]
        public static extern int orvane_duplex_create_native(IntPtr handle, int takeOwnership, int protocol, out IntPtr input,
                                                             out IntPtr output, out ulong bufferSize);
        [DllImport(Library, EntryPoint = "orvane_duplex_create_native")]
        public static extern int DuplexFromDescriptor(int descriptor, int takeOwnership, int protocol, out IntPtr input,
                                                      out IntPtr output, out ulong bufferSize);

        // Where one of a child's standard streams goes (orvane_child_stream).
        // On 64-bit POSIX the descriptor is the low half of `Handle`.
        [StructLayout(LayoutKind.Sequential)]
        public struct ChildStream
        {
            public int Kind;
            public IntPtr Path;
            public IntPtr Handle;
            public IntPtr Input;
            public IntPtr Output;
        }

        // `arguments` and `environment` end with a null entry (or are null);
        // each stream is an array of one, or null (inherited).
        [DllImport(Library)]
        public static extern int orvane_process_start(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string program,
            [MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPUTF8Str)] string[] arguments,
            [MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPUTF8Str)] string[] environment,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string folder, ChildStream[] input, ChildStream[] output,
            ChildStream[] error, out IntPtr process);
        [DllImport(Library)] public static extern int orvane_process_stdin(IntPtr process, out IntPtr input);
        [DllImport(Library)] public static extern int orvane_process_stdout(IntPtr process, out IntPtr output);
        [DllImport(Library)] public static extern int orvane_process_stderr(IntPtr process, out IntPtr error);
        [DllImport(Library)] public static extern int orvane_process_close_stdin(IntPtr process);
        [DllImport(Library)] public static extern int orvane_process_wait(IntPtr process, long timeoutMs, out int exitCode);
        [DllImport(Library)] public static extern int orvane_process_exit_code(IntPtr process, out int exitCode);
        [DllImport(Library)] public static extern int orvane_process_kill(IntPtr process);
        [DllImport(Library)] public static extern int orvane_process_signal(IntPtr process, int signal);
        [DllImport(Library)] public static extern int orvane_process_id(IntPtr process, out ulong id);
        [DllImport(Library)] public static extern void orvane_process_release(IntPtr process);

        [DllImport(Library)]
        public static extern int orvane_duplex_pipe_create([MarshalAs(UnmanagedType.LPUTF8Str)] string name, int isServer,
                                                           int protocol, out IntPtr input, out IntPtr output,
                                                           out ulong bufferSize);
        [DllImport(Library)]
        public static extern int orvane_duplex_pipe_create_ex([MarshalAs(UnmanagedType.LPUTF8Str)] string name,
                                                              int isServer, int protocol, long waitMs, out IntPtr input,
                                                              out IntPtr output, out ulong bufferSize);

        [DllImport(Library)]
        public static extern int orvane_pipe_acceptor_create([MarshalAs(UnmanagedType.LPUTF8Str)] string name,
                                                             uint backlog, out IntPtr acceptor);
        [DllImport(Library)]
        public static extern int orvane_pipe_acceptor_accept(IntPtr acceptor, int protocol, long timeoutMs,
                                                             out IntPtr input, out IntPtr output, out ulong bufferSize);
        [DllImport(Library)]
        public static extern int orvane_pipe_acceptor_try_accept(IntPtr acceptor, int protocol, out IntPtr input,
                                                                 out IntPtr output, out ulong bufferSize);
        [DllImport(Library)] public static extern int orvane_pipe_acceptor_cancel(IntPtr acceptor);
        // The Windows form: a HANDLE. Elsewhere the handle is a descriptor
        // (WaitDescriptor).
        [DllImport(Library)] public static extern int orvane_pipe_acceptor_get_wait_handle(IntPtr acceptor, out IntPtr handle);
        [DllImport(Library, EntryPoint = "orvane_pipe_acceptor_get_wait_handle")]
        public static extern int WaitDescriptor(IntPtr acceptor, out int descriptor);
        [DllImport(Library)] public static extern void orvane_pipe_acceptor_release(IntPtr acceptor);

        [DllImport(Library)] public static extern int orvane_bit_reader_create(IntPtr input, out IntPtr reader);
        [DllImport(Library)] public static extern int orvane_bit_reader_read(IntPtr reader, uint count, out ulong value);
        [DllImport(Library)] public static extern int orvane_bit_reader_bits_left(IntPtr reader, out ulong bits);
        [DllImport(Library)] public static extern int orvane_bit_reader_skip_to_byte(IntPtr reader);
        [DllImport(Library)] public static extern void orvane_bit_reader_release(IntPtr reader);
        [DllImport(Library)] public static extern int orvane_bit_writer_create(IntPtr output, out IntPtr writer);
        [DllImport(Library)] public static extern int orvane_bit_writer_write_bits(IntPtr writer, byte value, uint count);
        [DllImport(Library)] public static extern int orvane_bit_writer_write_data(IntPtr writer, byte[] data, ulong size);
        [DllImport(Library)] public static extern int orvane_bit_writer_flush(IntPtr writer);
        [DllImport(Library)] public static extern void orvane_bit_writer_release(IntPtr writer);

        [DllImport(Library)]
        public static extern int orvane_channel_create(IntPtr input, IntPtr output, int readerThread, out IntPtr channel);
        [DllImport(Library)] public static extern int orvane_channel_write(IntPtr channel, byte[] data, ulong size, out ulong count);
        [DllImport(Library)] public static extern int orvane_channel_read(IntPtr channel, byte[] buffer, ulong size, out ulong count);
        [DllImport(Library)] public static extern int orvane_channel_read_data_size(IntPtr channel, out ulong size);
        [DllImport(Library)] public static extern int orvane_channel_is_data_available(IntPtr channel, out int available);
        [DllImport(Library)] public static extern int orvane_channel_cancel(IntPtr channel);
        [DllImport(Library)] public static extern int orvane_channel_set_read_timeout(IntPtr channel, long milliseconds);
        [DllImport(Library)] public static extern int orvane_channel_set_listener(IntPtr channel, Listener listener, IntPtr user);
        [DllImport(Library)] public static extern int orvane_channel_get_wait_handle(IntPtr channel, out IntPtr handle);
        [DllImport(Library, EntryPoint = "orvane_channel_get_wait_handle")]
        public static extern int ChannelWaitDescriptor(IntPtr channel, out int descriptor);
        [DllImport(Library)] public static extern int orvane_channel_try_read(IntPtr channel, byte[] buffer, ulong size, out ulong count);
        [DllImport(Library)] public static extern void orvane_channel_release(IntPtr channel);

        [DllImport(Library)] public static extern int orvane_set_log_level(int level);
        [DllImport(Library)] public static extern int orvane_set_log_callback(LogCallback callback, IntPtr user);

        [DllImport(Library)] public static extern int orvane_generate_pipe_name(out IntPtr name);
        [DllImport(Library)] public static extern int orvane_generate_temp_file_name(out IntPtr name);
        [DllImport(Library)]
        public static extern int orvane_get_file_creation_date([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr date);
        [DllImport(Library)]
        public static extern int orvane_get_pipe_path([MarshalAs(UnmanagedType.LPUTF8Str)] string name, out IntPtr path);

        // A UTF-8 C string of the library's, copied (never released here).
        public static string Text(IntPtr pointer)
        {
            if (pointer == IntPtr.Zero)
                return null;
            int length = 0;
            while (Marshal.ReadByte(pointer, length) != 0)
                ++length;
            var bytes = new byte[length];
            Marshal.Copy(pointer, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        // A string the library handed out, released here.
        public static string Take(IntPtr pointer)
        {
            try { return Text(pointer); }
            finally { orvane_free(pointer); }
        }
    }

    public class OrvaneException : Exception
    {
        public Status Status { get; private set; }
        // The bytes a transfer moved before it ended early (BrokenPipe, Cancelled).
        public ulong Count { get; private set; }
        // The system's error code behind the failure, in Windows numbering
        // (2 no server, 231 busy, 5 access denied, 123 bad name); 0 when none.
        public uint Code { get; private set; }

        public OrvaneException(Status status, string message, ulong count) : this(status, message, count, 0) {}

        public OrvaneException(Status status, string message, ulong count, uint code) : base(message)
        {
            Status = status;
            Count = count;
            Code = code;
        }

        // Throws for a failing status, with the calling thread's message and code.
        public static void Check(int status, ulong count = 0)
        {
            if (status != 0)
                throw new OrvaneException((Status)status, Native.Text(Native.orvane_last_error_message()), count,
                                          Native.orvane_last_error_code());
        }
    }

    // One handle of the library, released by Dispose (a using block).
    public abstract class Handle : IDisposable
    {
        IntPtr pointer;

        protected Handle(IntPtr pointer) { this.pointer = pointer; }

        public IntPtr Pointer
        {
            get {
                if (pointer == IntPtr.Zero)
                    throw new ObjectDisposedException(GetType().Name);
                return pointer;
            }
        }

        protected abstract void Release(IntPtr pointer);

        public void Dispose()
        {
            if (pointer != IntPtr.Zero)
                Release(pointer);
            pointer = IntPtr.Zero;
        }
    }

    public sealed class Input : Handle
    {
        Input(IntPtr pointer) : base(pointer) {}
        protected override void Release(IntPtr pointer) { Native.orvane_input_release(pointer); }

        static Input Made(int status, IntPtr pointer)
        {
            OrvaneException.Check(status);
            return new Input(pointer);
        }

        public static Input String(byte[] data)
        {
            IntPtr p;
            return Made(Native.orvane_input_create_string(data, (ulong)data.Length, out p), p);
        }
        public static Input File(string path) { IntPtr p; return Made(Native.orvane_input_create_file(path, out p), p); }
        public static Input Null(string path) { IntPtr p; return Made(Native.orvane_input_create_null(path, out p), p); }
        public static Input Pipe(string name, bool server, Protocol protocol = Protocol.Default)
        {
            IntPtr p;
            return Made(Native.orvane_input_create_pipe(name, server ? 1 : 0, (int)protocol, out p), p);
        }
        // Waits up to `waitMs` for the other end (Status.TimedOut past it): a
        // client for its server, a server on each read for its client.
        public static Input Pipe(string name, bool server, long waitMs, Protocol protocol = Protocol.Default)
        {
            IntPtr p;
            return Made(Native.orvane_input_create_pipe_ex(name, server ? 1 : 0, (int)protocol, waitMs, out p), p);
        }
        internal static Input Of(IntPtr pointer) { return new Input(pointer); }

        // At most `size` bytes; an empty array at the end.
        public byte[] Read(int size)
        {
            var buffer = new byte[size];
            ulong count;
            OrvaneException.Check(Native.orvane_input_read(Pointer, buffer, (ulong)size, out count), count);
            Array.Resize(ref buffer, (int)count);
            return buffer;
        }

        public void Cancel() { OrvaneException.Check(Native.orvane_input_cancel(Pointer)); }

        // A pipe's bytes that have come (at most 4096), without a wait: null
        // when nothing has, empty once the data has ended.
        public byte[] TryRead(int size)
        {
            var buffer = new byte[size];
            ulong count;
            return Handles.Tried(Native.orvane_input_try_read(Pointer, buffer, (ulong)size, out count), buffer, count);
        }

        // A pipe's handle for an event loop (an event HANDLE on Windows, else a
        // descriptor that polls readable, as an IntPtr), ready when data may
        // be there. It stays the input's: never close it.
        public IntPtr WaitHandle
        {
            get {
                return Handles.WaitHandle(Pointer, Native.orvane_input_get_wait_handle, Native.InputWaitDescriptor);
            }
        }

        // Bounds each read of a pipe or the standard input (Status.TimedOut,
        // with the count read before); negative: no time-out.
        public void SetTimeout(long milliseconds)
        {
            OrvaneException.Check(Native.orvane_input_set_timeout(Pointer, milliseconds));
        }

        public ulong Size
        {
            get { ulong v; OrvaneException.Check(Native.orvane_input_get_size(Pointer, out v)); return v; }
        }

        public ulong Position
        {
            get { ulong v; OrvaneException.Check(Native.orvane_input_get_position(Pointer, out v)); return v; }
            set { OrvaneException.Check(Native.orvane_input_set_position(Pointer, value)); }
        }
    }

    public sealed class Output : Handle
    {
        Output(IntPtr pointer) : base(pointer) {}
        protected override void Release(IntPtr pointer) { Native.orvane_output_release(pointer); }

        static Output Made(int status, IntPtr pointer)
        {
            OrvaneException.Check(status);
            return new Output(pointer);
        }

        public static Output String() { IntPtr p; return Made(Native.orvane_output_create_string(out p), p); }
        public static Output File(string path) { IntPtr p; return Made(Native.orvane_output_create_file(path, out p), p); }
        public static Output Null(string path) { IntPtr p; return Made(Native.orvane_output_create_null(path, out p), p); }
        public static Output Pipe(string name, bool server, Protocol protocol = Protocol.Default)
        {
            IntPtr p;
            return Made(Native.orvane_output_create_pipe(name, server ? 1 : 0, (int)protocol, out p), p);
        }
        // Waits up to `waitMs` for the other end, as Input.Pipe does.
        public static Output Pipe(string name, bool server, long waitMs, Protocol protocol = Protocol.Default)
        {
            IntPtr p;
            return Made(Native.orvane_output_create_pipe_ex(name, server ? 1 : 0, (int)protocol, waitMs, out p), p);
        }
        internal static Output Of(IntPtr pointer) { return new Output(pointer); }

        // The count taken.
        public ulong Write(byte[] data)
        {
            ulong count;
            OrvaneException.Check(Native.orvane_output_write(Pointer, data, (ulong)data.Length, out count), count);
            return count;
        }

        // A string output's bytes.
        public byte[] GetString()
        {
            IntPtr data;
            ulong size;
            OrvaneException.Check(Native.orvane_output_get_string(Pointer, out data, out size));
            try {
                var bytes = new byte[size];
                Marshal.Copy(data, bytes, 0, (int)size);
                return bytes;
            } finally {
                Native.orvane_free(data);
            }
        }

        public void Cancel() { OrvaneException.Check(Native.orvane_output_cancel(Pointer)); }

        // Bounds each write of a pipe or the standard output (Status.TimedOut,
        // with the count taken before); negative: no time-out.
        public void SetTimeout(long milliseconds)
        {
            OrvaneException.Check(Native.orvane_output_set_timeout(Pointer, milliseconds));
        }

        public ulong Size
        {
            get { ulong v; OrvaneException.Check(Native.orvane_output_get_size(Pointer, out v)); return v; }
            set { OrvaneException.Check(Native.orvane_output_set_size(Pointer, value)); }
        }

        public ulong Position
        {
            get { ulong v; OrvaneException.Check(Native.orvane_output_get_position(Pointer, out v)); return v; }
            set { OrvaneException.Check(Native.orvane_output_set_position(Pointer, value)); }
        }
    }

    // Length-prefixed messages over an input and an output, which may be
    // disposed once the channel holds them.
    public sealed class Channel : Handle
    {
        // Kept here so that the collector leaves it alive while the library
        // may call it (only held, never read).
#pragma warning disable 414
        Native.Listener listener;
#pragma warning restore 414

        public Channel(Input input, Output output, bool readerThread = true) : base(Create(input, output, readerThread)) {}

        static IntPtr Create(Input input, Output output, bool readerThread)
        {
            IntPtr p;
            OrvaneException.Check(Native.orvane_channel_create(input.Pointer, output.Pointer, readerThread ? 1 : 0, out p));
            return p;
        }

        protected override void Release(IntPtr pointer)
        {
            Native.orvane_channel_release(pointer);
            listener = null;
        }

        // Sends one message; an empty one ends the stream.
        public ulong Write(byte[] data)
        {
            ulong count;
            OrvaneException.Check(Native.orvane_channel_write(Pointer, data, (ulong)data.Length, out count), count);
            return count;
        }

        // At most `size` bytes of the next message; empty once the peer has ended.
        public byte[] Read(int size = 1 << 20)
        {
            var buffer = new byte[size];
            ulong count;
            OrvaneException.Check(Native.orvane_channel_read(Pointer, buffer, (ulong)size, out count), count);
            Array.Resize(ref buffer, (int)count);
            return buffer;
        }

        public bool DataAvailable
        {
            get { int v; OrvaneException.Check(Native.orvane_channel_is_data_available(Pointer, out v)); return v != 0; }
        }

        public void Cancel() { OrvaneException.Check(Native.orvane_channel_cancel(Pointer)); }

        // As Read, without a wait: null when no message is pending, empty
        // once none will come. Needs the reader thread.
        public byte[] TryRead(int size = 1 << 20)
        {
            var buffer = new byte[size];
            ulong count;
            return Handles.Tried(Native.orvane_channel_try_read(Pointer, buffer, (ulong)size, out count), buffer, count);
        }

        // As Input.WaitHandle: ready while a message is pending or once none
        // will come. It stays the channel's. Needs the reader thread.
        public IntPtr WaitHandle
        {
            get {
                return Handles.WaitHandle(Pointer, Native.orvane_channel_get_wait_handle, Native.ChannelWaitDescriptor);
            }
        }

        // With a reader thread: bounds each read's wait for a message
        // (Status.TimedOut past it); negative: no time-out.
        public void SetReadTimeout(long milliseconds)
        {
            OrvaneException.Check(Native.orvane_channel_set_read_timeout(Pointer, milliseconds));
        }

        // Called on the channel's reader thread with each message's size;
        // null removes it. It may write to or cancel the channel, not read it.
        public void SetListener(Action<ulong> heard)
        {
            Native.Listener next = null;
            if (heard != null)
                next = (user, size) => heard(size);
            OrvaneException.Check(Native.orvane_channel_set_listener(Pointer, next, IntPtr.Zero));
            // The previous one is idle now and may be collected.
            listener = next;
        }
    }

    // What the wait handles and the reads that never wait share.
    static class Handles
    {
        internal delegate int HandleOf(IntPtr owner, out IntPtr handle);
        internal delegate int DescriptorOf(IntPtr owner, out int descriptor);

        static readonly bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        // An event HANDLE on Windows; elsewhere a descriptor that polls
        // readable, as an IntPtr ((int) gives it back).
        internal static IntPtr WaitHandle(IntPtr owner, HandleOf handleOf, DescriptorOf descriptorOf)
        {
            if (windows) {
                IntPtr handle;
                OrvaneException.Check(handleOf(owner, out handle));
                return handle;
            }
            int descriptor;
            OrvaneException.Check(descriptorOf(owner, out descriptor));
            return (IntPtr)descriptor;
        }

        // A try_read's bytes, or null for Status.WouldBlock.
        internal static byte[] Tried(int status, byte[] buffer, ulong count)
        {
            if (status == (int)Status.WouldBlock)
                return null;
            OrvaneException.Check(status, count);
            Array.Resize(ref buffer, (int)count);
            return buffer;
        }
    }

    public enum ChildStreamKind { Inherit = 0, Pipe = 1, Null = 2, Closed = 3, File = 4, Native = 5, Stream = 6 }

    // Where one of a child's standard streams goes; null is Inherit.
    public sealed class ChildStream
    {
        public ChildStreamKind Kind { get; private set; }
        string path;
        IntPtr handle;
        Handle stream;

        ChildStream(ChildStreamKind kind) { Kind = kind; }

        public static readonly ChildStream Inherit = new ChildStream(ChildStreamKind.Inherit);
        // A new pipe: the child's StandardInput, StandardOutput or StandardError.
        public static readonly ChildStream Pipe = new ChildStream(ChildStreamKind.Pipe);
        public static readonly ChildStream Null = new ChildStream(ChildStreamKind.Null);
        // None: the child starts without it.
        public static readonly ChildStream Closed = new ChildStream(ChildStreamKind.Closed);

        // Read from its start, or created (emptied) and written.
        public static ChildStream File(string path) { return new ChildStream(ChildStreamKind.File) { path = path }; }
        // A copy of the caller's HANDLE (Windows) or descriptor, which stays the caller's.
        public static ChildStream Native(IntPtr handle)
        {
            return new ChildStream(ChildStreamKind.Native) { handle = handle };
        }
        // The handle a stream of the library's moves its bytes through.
        public static ChildStream Stream(Input input) { return new ChildStream(ChildStreamKind.Stream) { stream = input }; }
        public static ChildStream Stream(Output output)
        {
            return new ChildStream(ChildStreamKind.Stream) { stream = output };
        }

        // The native form; `path` is UTF-8 in memory the caller frees.
        internal OrvaneIO.Native.ChildStream[] ToNative(ref IntPtr path)
        {
            var native = new OrvaneIO.Native.ChildStream { Kind = (int)Kind, Handle = handle };
            if (this.path != null) {
                byte[] bytes = Encoding.UTF8.GetBytes(this.path + "\0");
                path = Marshal.AllocHGlobal(bytes.Length);
                Marshal.Copy(bytes, 0, path, bytes.Length);
                native.Path = path;
            }
            if (stream is Input)
                native.Input = stream.Pointer;
            else if (stream is Output)
                native.Output = stream.Pointer;
            return new[] { native };
        }
    }

    // A child program, started without a shell. Dispose kills one that still
    // runs, waits for it and disposes its pipes. (Not System.Diagnostics.Process,
    // whose name it would hide.)
    public sealed class ChildProcess : Handle
    {
        // The parent's ends of the pipes asked for (ChildStream.Pipe), else null.
        public Output StandardInput { get; private set; }
        public Input StandardOutput { get; private set; }
        public Input StandardError { get; private set; }

        ChildProcess(IntPtr pointer) : base(pointer) {}

        protected override void Release(IntPtr pointer)
        {
            CloseStreams();
            Native.orvane_process_release(pointer);
        }

        void CloseStreams()
        {
            if (StandardInput != null) StandardInput.Dispose();
            if (StandardOutput != null) StandardOutput.Dispose();
            if (StandardError != null) StandardError.Dispose();
            StandardInput = null;
            StandardOutput = null;
            StandardError = null;
        }

        // `arguments` follow the program's own name; `environment` is the
        // whole of it ("NAME=value"; null: the parent's); `folder` null is the
        // current one. One that cannot be started throws Status.Io (Code 2: no
        // such program or folder, 5: not allowed).
        public static ChildProcess Start(string program, string[] arguments = null, string[] environment = null,
                                         string folder = null, ChildStream input = null, ChildStream output = null,
                                         ChildStream error = null)
        {
            var paths = new IntPtr[3];
            IntPtr p;
            try {
                int status = Native.orvane_process_start(
                    program, Terminated(arguments ?? new string[0]), environment == null ? null : Terminated(environment),
                    folder, input == null ? null : input.ToNative(ref paths[0]),
                    output == null ? null : output.ToNative(ref paths[1]), error == null ? null : error.ToNative(ref paths[2]),
                    out p);
                OrvaneException.Check(status);
            } finally {
                foreach (var path in paths)
                    if (path != IntPtr.Zero)
                        Marshal.FreeHGlobal(path);
            }
            var process = new ChildProcess(p);
            try {
                IntPtr end;
                if (input == ChildStream.Pipe) {
                    OrvaneException.Check(Native.orvane_process_stdin(p, out end));
                    process.StandardInput = Output.Of(end);
                }
                if (output == ChildStream.Pipe) {
                    OrvaneException.Check(Native.orvane_process_stdout(p, out end));
                    process.StandardOutput = Input.Of(end);
                }
                if (error == ChildStream.Pipe) {
                    OrvaneException.Check(Native.orvane_process_stderr(p, out end));
                    process.StandardError = Input.Of(end);
                }
            } catch {
                process.Dispose();
                throw;
            }
            return process;
        }

        static string[] Terminated(string[] strings)
        {
            var terminated = new string[strings.Length + 1];
            Array.Copy(strings, terminated, strings.Length);
            return terminated;
        }

        // Ends the child's input: it reads the end of its data.
        public void CloseStandardInput()
        {
            if (StandardInput != null)
                StandardInput.Dispose();
            StandardInput = null;
            OrvaneException.Check(Native.orvane_process_close_stdin(Pointer));
        }

        // Waits up to `timeoutMs` (negative: as long as it takes) for the
        // child's end: false while it still runs, else its exit code (128 +
        // the signal that ended it).
        public bool Wait(long timeoutMs, out int exitCode)
        {
            int status = Native.orvane_process_wait(Pointer, timeoutMs, out exitCode);
            if (status == (int)Status.TimedOut)
                return false;
            OrvaneException.Check(status);
            return true;
        }

        // Null while the child runs.
        public int? ExitCode
        {
            get {
                int code;
                int status = Native.orvane_process_exit_code(Pointer, out code);
                if (status == (int)Status.Unavailable)
                    return null;
                OrvaneException.Check(status);
                return code;
            }
        }

        public void Kill() { OrvaneException.Check(Native.orvane_process_kill(Pointer)); }

        // POSIX: sends `signal`; Status.Unavailable once the child has ended.
        public void Signal(int signal) { OrvaneException.Check(Native.orvane_process_signal(Pointer, signal)); }

        public ulong Id
        {
            get { ulong v; OrvaneException.Check(Native.orvane_process_id(Pointer, out v)); return v; }
        }
    }

    // Serves one duplex pipe name to several clients at once (each opens it
    // with Library.DuplexPipe(name, false, ...) or a one-way client pipe);
    // each accepted one is an input and an output of its own.
    public sealed class PipeAcceptor : Handle
    {
        // Room for `backlog` clients waiting at once (0: 16).
        public PipeAcceptor(string name, uint backlog = 0) : base(Create(name, backlog)) {}

        static IntPtr Create(string name, uint backlog)
        {
            IntPtr p;
            OrvaneException.Check(Native.orvane_pipe_acceptor_create(name, backlog, out p));
            return p;
        }

        protected override void Release(IntPtr pointer) { Native.orvane_pipe_acceptor_release(pointer); }

        // The next client, waiting up to `timeoutMs` (negative: as long as it
        // takes): Status.TimedOut past it, Status.Cancelled after Cancel.
        public void Accept(out Input input, out Output output, long timeoutMs = -1, Protocol protocol = Protocol.Default)
        {
            IntPtr i, o;
            ulong bufferSize;
            OrvaneException.Check(Native.orvane_pipe_acceptor_accept(Pointer, (int)protocol, timeoutMs, out i, out o,
                                                                     out bufferSize));
            input = Input.Of(i);
            output = Output.Of(o);
        }

        // A client that waits; false when none does.
        public bool TryAccept(out Input input, out Output output, Protocol protocol = Protocol.Default)
        {
            IntPtr i, o;
            ulong bufferSize;
            int status = Native.orvane_pipe_acceptor_try_accept(Pointer, (int)protocol, out i, out o, out bufferSize);
            input = null;
            output = null;
            if (status == (int)Status.WouldBlock)
                return false;
            OrvaneException.Check(status);
            input = Input.Of(i);
            output = Output.Of(o);
            return true;
        }

        // Ends the accept that waits (or else the next one); from any thread.
        public void Cancel() { OrvaneException.Check(Native.orvane_pipe_acceptor_cancel(Pointer)); }

        // As Input.WaitHandle: ready while a client may wait; then TryAccept
        // until it gives false.
        public IntPtr WaitHandle
        {
            get {
                return Handles.WaitHandle(Pointer, Native.orvane_pipe_acceptor_get_wait_handle, Native.WaitDescriptor);
            }
        }
    }

    public static class Library
    {
        // Held while the library may call it, as the channel's listener.
#pragma warning disable 414
        static Native.LogCallback logCallback;
#pragma warning restore 414
        static readonly object logLock = new object();

        public static string Version { get { return Native.Text(Native.orvane_version()); } }

        public static string GeneratePipeName()
        {
            IntPtr p;
            OrvaneException.Check(Native.orvane_generate_pipe_name(out p));
            return Native.Take(p);
        }

        public static string GetPipePath(string name)
        {
            IntPtr p;
            OrvaneException.Check(Native.orvane_get_pipe_path(name, out p));
            return Native.Take(p);
        }

        // Both directions over one pipe.
        public static void DuplexPipe(string name, bool server, out Input input, out Output output,
                                      Protocol protocol = Protocol.Default)
        {
            IntPtr i, o;
            ulong bufferSize;
            OrvaneException.Check(Native.orvane_duplex_pipe_create(name, server ? 1 : 0, (int)protocol, out i, out o,
                                                                   out bufferSize));
            input = Input.Of(i);
            output = Output.Of(o);
        }

        // The same, waiting up to `waitMs` for the other end (a server before
        // it returns).
        public static void DuplexPipe(string name, bool server, long waitMs, out Input input, out Output output,
                                      Protocol protocol = Protocol.Default)
        {
            IntPtr i, o;
            ulong bufferSize;
            OrvaneException.Check(Native.orvane_duplex_pipe_create_ex(name, server ? 1 : 0, (int)protocol, waitMs, out i,
                                                                      out o, out bufferSize));
            input = Input.Of(i);
            output = Output.Of(o);
        }

        // Drops the library's log lines below `level` (Off: all).
        public static void SetLogLevel(LogLevel level) { OrvaneException.Check(Native.orvane_set_log_level((int)level)); }

        // Takes the library's log lines (level, file, line, text) instead of
        // standard error, on the thread that logs; null gives standard error
        // back.
        public static void SetLogCallback(Action<LogLevel, string, int, string> callback)
        {
            lock (logLock) {
                Native.LogCallback next = null;
                if (callback != null)
                    next = (user, level, file, line, message) =>
                        callback((LogLevel)level, Native.Text(file), line, Native.Text(message));
                OrvaneException.Check(Native.orvane_set_log_callback(next, IntPtr.Zero));
                logCallback = next;
            }
        }
    }
}
