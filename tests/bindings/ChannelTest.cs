// The C interface from C# through P/Invoke: a channel over a pair of pipes
// created here, with a C# listener, exchanging messages with a C++ program
// (binding_peer), and the status codes and messages of failures.
//   mono ChannelTest.exe PEER      (libOrvaneIO.so on LD_LIBRARY_PATH)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class Orvane
{
    const string Library = "OrvaneIO";

    public const int Ok = 0, InvalidArgument = -1, IoError = -2, NoServer = -10;
    public const int ProtocolDefault = 0;

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void Listener(IntPtr user, ulong size);

    [DllImport(Library)] public static extern IntPtr orvane_last_error_message();
    [DllImport(Library)] public static extern uint orvane_last_error_code();
    [DllImport(Library)] public static extern IntPtr orvane_version();
    [DllImport(Library)] public static extern void orvane_free(IntPtr memory);
    [DllImport(Library)] public static extern int orvane_generate_pipe_name(out IntPtr name);
    [DllImport(Library)]
    public static extern int orvane_input_create_file([MarshalAs(UnmanagedType.LPUTF8Str)] string path,
                                                      out IntPtr input);
    [DllImport(Library)]
    public static extern int orvane_input_create_pipe([MarshalAs(UnmanagedType.LPUTF8Str)] string name,
                                                      int isServer, int protocol, out IntPtr input);
    [DllImport(Library)]
    public static extern int orvane_output_create_pipe([MarshalAs(UnmanagedType.LPUTF8Str)] string name,
                                                       int isServer, int protocol, out IntPtr output);
    [DllImport(Library)] public static extern void orvane_input_release(IntPtr input);
    [DllImport(Library)] public static extern void orvane_output_release(IntPtr output);
    [DllImport(Library)]
    public static extern int orvane_channel_create(IntPtr input, IntPtr output, int readerThread, out IntPtr channel);
    [DllImport(Library)]
    public static extern int orvane_channel_write(IntPtr channel, byte[] data, ulong size, out ulong count);
    [DllImport(Library)]
    public static extern int orvane_channel_read(IntPtr channel, byte[] buffer, ulong size, out ulong count);
    [DllImport(Library)]
    public static extern int orvane_channel_set_listener(IntPtr channel, Listener listener, IntPtr user);
    [DllImport(Library)] public static extern void orvane_channel_release(IntPtr channel);

    // A UTF-8 string the library owns (never released here).
    public static string Text(IntPtr pointer)
    {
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

    public static string LastError() { return Text(orvane_last_error_message()); }
}

static class ChannelTest
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition)
            return;
        ++failures;
        Console.Error.WriteLine("check failed: " + what + " (last message: " + Orvane.LastError() + ")");
    }

    static string PipeName()
    {
        IntPtr name;
        Check(Orvane.orvane_generate_pipe_name(out name) == Orvane.Ok, "pipe name");
        return Orvane.Take(name);
    }

    static void MessagesBothWays(string peerPath)
    {
        string name = PipeName();
        IntPtr input, output, channel;
        Check(Orvane.orvane_input_create_pipe(name + ".in", 1, Orvane.ProtocolDefault, out input) == Orvane.Ok,
              "server input");
        Check(Orvane.orvane_output_create_pipe(name + ".out", 1, Orvane.ProtocolDefault, out output) == Orvane.Ok,
              "server output");
        // In the environment: Mono's argument parsing eats the backslashes.
        var start = new ProcessStartInfo(peerPath) { UseShellExecute = false };
        start.EnvironmentVariables["ORVANE_BINDING_PIPE"] = name;
        var peer = Process.Start(start);
        Check(Orvane.orvane_channel_create(input, output, 1, out channel) == Orvane.Ok, "channel");
        Orvane.orvane_input_release(input);
        Orvane.orvane_output_release(output);

        var heard = new List<ulong>();
        // Called on the channel's reader thread; kept in a variable so that
        // the collector leaves the delegate alive while the channel uses it.
        Orvane.Listener listener = (user, size) => { lock (heard) heard.Add(size); };
        Check(Orvane.orvane_channel_set_listener(channel, listener, IntPtr.Zero) == Orvane.Ok, "listener");

        var messages = new[] {
            Encoding.UTF8.GetBytes("hello from C#"),
            Enumerable.Range(0, 5000).Select(i => (byte)(i * 7)).ToArray(),
            new byte[70000],
        };
        var buffer = new byte[1 << 20];
        ulong count;
        foreach (var message in messages) {
            Check(Orvane.orvane_channel_write(channel, message, (ulong)message.Length, out count) == Orvane.Ok &&
                      count == (ulong)message.Length, "write");
            Check(Orvane.orvane_channel_read(channel, buffer, (ulong)buffer.Length, out count) == Orvane.Ok,
                  "read");
            Check(buffer.Take((int)count).SequenceEqual(message.Reverse()), "reply is the message reversed");
        }
        Check(Orvane.orvane_channel_write(channel, null, 0, out count) == Orvane.Ok, "end of stream");
        Check(Orvane.orvane_channel_read(channel, buffer, (ulong)buffer.Length, out count) == Orvane.Ok && count == 0,
              "peer's end of stream");
        Check(Orvane.orvane_channel_set_listener(channel, null, IntPtr.Zero) == Orvane.Ok, "listener removed");
        lock (heard)
            Check(heard.SequenceEqual(messages.Select(m => (ulong)m.Length)), "listener heard every reply");
        Check(peer.WaitForExit(30000) && peer.ExitCode == 0, "peer ended well");
        Orvane.orvane_channel_release(channel);
        GC.KeepAlive(listener);
    }

    static void Errors()
    {
        IntPtr stream;
        string path = "/no/such/folder/file.bin";
        Check(Orvane.orvane_input_create_file(path, out stream) == Orvane.IoError && stream == IntPtr.Zero,
              "missing file");
        Check(Orvane.LastError().Contains("Can not open file for reading") && Orvane.LastError().Contains(path),
              "missing file message");
        string name = PipeName();
        Check(Orvane.orvane_input_create_pipe(name, 0, Orvane.ProtocolDefault, out stream) == Orvane.NoServer,
              "missing pipe");
        Check(Orvane.LastError().Contains(name), "missing pipe message");
        Check(Orvane.orvane_last_error_code() == 2, "missing pipe code");
        Check(Orvane.orvane_input_create_pipe(null, 0, 0, out stream) == Orvane.InvalidArgument, "null name");
        Check(System.Text.RegularExpressions.Regex.IsMatch(Orvane.Text(Orvane.orvane_version()), @"^\d+\.\d+\.\d+$"),
              "version");
    }

    static int Main(string[] arguments)
    {
        // A hang fails the run instead of stalling it.
        var watchdog = new Thread(() => {
            Thread.Sleep(90000);
            Console.WriteLine("csharp: watchdog fired");
            Environment.Exit(3);
        }) { IsBackground = true };
        watchdog.Start();
        int passed = 0, failed = 0;
        foreach (var test in new Action[] { () => MessagesBothWays(arguments[0]), Errors }) {
            int before = failures;
            test();
            if (failures == before) ++passed; else ++failed;
        }
        Console.WriteLine("csharp: " + passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
