// The C# wrapper (bindings/csharp/OrvaneIO.cs): a declaration for every
// function of the header, a channel with the C++ peer through the
// IDisposable classes, exceptions from failing calls, child processes, a
// pipe acceptor, wait handles, and the library's log lines through a
// callback.
//   mono WrapperTest.exe PEER HEADER      (libOrvaneIO.so on LD_LIBRARY_PATH)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using OrvaneIO;

static class WrapperTest
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition)
            return;
        ++failures;
        Console.Error.WriteLine("check failed: " + what);
    }

    static void EveryFunctionDeclared(string header)
    {
        var declared = new HashSet<string>(
            Regex.Matches(File.ReadAllText(header), @"ORVANEIO_API[^;(]*?\b(orvane_\w+)\s*\(")
                .Cast<Match>().Select(m => m.Groups[1].Value));
        var imported = new HashSet<string>(typeof(Native).GetMethods().Select(m => m.Name)
                                               .Where(n => n.StartsWith("orvane_")));
        Check(declared.Count > 40, "the header's functions were found");
        foreach (var name in declared.Except(imported))
            Check(false, "no declaration of " + name);
        foreach (var name in imported.Except(declared))
            Check(false, "a declaration the header lacks: " + name);
    }

    static void MessagesBothWays(string peerPath)
    {
        string name = Library.GeneratePipeName();
        Channel channel;
        Process peer;
        using (var input = Input.Pipe(name + ".in", true))
        using (var output = Output.Pipe(name + ".out", true)) {
            // In the environment: Mono's argument parsing eats the backslashes.
            var start = new ProcessStartInfo(peerPath) { UseShellExecute = false };
            start.EnvironmentVariables["ORVANE_BINDING_PIPE"] = name;
            peer = Process.Start(start);
            channel = new Channel(input, output);
        }
        var heard = new List<ulong>();
        var messages = new[] { Encoding.UTF8.GetBytes("from the wrapper"), new byte[70000] };
        using (channel) {
            channel.SetListener(size => { lock (heard) heard.Add(size); });
            foreach (var message in messages) {
                Check(channel.Write(message) == (ulong)message.Length, "write");
                Check(channel.Read().SequenceEqual(message.Reverse()), "reply is the message reversed");
            }
            channel.Write(new byte[0]);
            Check(channel.Read().Length == 0, "peer's end of stream");
            channel.SetListener(null);
        }
        lock (heard)
            Check(heard.SequenceEqual(messages.Select(m => (ulong)m.Length)), "listener heard every reply");
        Check(peer.WaitForExit(30000) && peer.ExitCode == 0, "peer ended well");
        try {
            channel.Write(new byte[1]);
            Check(false, "a disposed channel refuses");
        } catch (ObjectDisposedException) {
        }
    }

    static void Errors()
    {
        try {
            Input.File("/no/such/folder/file.bin").Dispose();
            Check(false, "missing file throws");
        } catch (OrvaneException error) {
            Check(error.Status == Status.Io, "missing file is an I/O error");
            Check(error.Message.Contains("Can not open file for reading") &&
                      error.Message.Contains("/no/such/folder/file.bin"),
                  "missing file message: " + error.Message);
        }
        try {
            Input.Pipe(Library.GeneratePipeName(), false).Dispose();
            Check(false, "a pipe no server has throws");
        } catch (OrvaneException error) {
            Check(error.Status == Status.NoServer && error.Code == 2, "a pipe no server has: " + error.Message);
        }
        using (var output = Output.String()) {
            output.Write(Encoding.UTF8.GetBytes("abc"));
            output.Position = 1;
            output.Write(Encoding.UTF8.GetBytes("X"));
            Check(Encoding.UTF8.GetString(output.GetString()) == "aXc", "string output");
        }
        try {
            Library.SetLogLevel((LogLevel)9);
            Check(false, "a level outside the enum throws");
        } catch (OrvaneException error) {
            Check(error.Status == Status.InvalidArgument, "a bad level is an invalid argument");
        }
        Check(Regex.IsMatch(Library.Version, @"^\d+\.\d+\.\d+$"), "version");

        string name = Library.GeneratePipeName();
        try {
            Input.Pipe(name, false, 50).Dispose();
            Check(false, "a server that never comes times out");
        } catch (OrvaneException error) {
            Check(error.Status == Status.TimedOut, "no server in time is a time-out: " + error.Status);
        }
        using (var sink = Output.Pipe(name, true))
        using (var source = Input.Pipe(name, false, 10000)) {
            source.SetTimeout(50);
            sink.Write(Encoding.UTF8.GetBytes("ab"));
            try {
                source.Read(3);
                Check(false, "a silent peer times out");
            } catch (OrvaneException error) {
                Check(error.Status == Status.TimedOut && error.Count == 2, "the time-out keeps its count");
            }
            sink.Write(Encoding.UTF8.GetBytes("c"));
            Check(Encoding.UTF8.GetString(source.Read(1)) == "c", "the pipe is usable after a time-out");
        }
    }

    static void LogLines()
    {
        var lines = new List<string>();
        Library.SetLogCallback((level, file, line, text) => { lock (lines) lines.Add(level + " " + file + " " + text); });
        string name = Library.GeneratePipeName();
        try {
            Input.Pipe(name, false).Dispose();
            Check(false, "a missing pipe throws");
        } catch (OrvaneException) {
        }
        Library.SetLogCallback(null);
        lock (lines)
            Check(lines.Count == 1 && lines[0] == "Error DataInputPipe.cpp Error 2 while opening the pipe " + name + ".",
                  "the callback got the line: " + string.Join(" | ", lines));
    }

    [StructLayout(LayoutKind.Sequential)]
    struct PollDescriptor
    {
        public int Descriptor;
        public short Events, Returned;
    }

    [DllImport("libc")]
    static extern int poll([In, Out] PollDescriptor[] descriptors, ulong count, int timeoutMs);

    // Whether the wait handle polls readable within `timeoutMs`.
    static bool Readable(IntPtr handle, int timeoutMs)
    {
        var watched = new[] { new PollDescriptor { Descriptor = (int)handle, Events = 1 /* POLLIN */ } };
        return poll(watched, 1, timeoutMs) == 1 && (watched[0].Returned & 1) != 0;
    }

    // A pipe's bytes up to its end (where a read past it is refused).
    static string ReadToEnd(Input input)
    {
        var bytes = new List<byte>();
        try {
            for (byte[] chunk; (chunk = input.Read(1)).Length > 0;)
                bytes.AddRange(chunk);
        } catch (OrvaneException error) {
            Check(error.Status == Status.Closed, "a pipe's end: " + error.Status + " after " + bytes.Count);
        }
        return Encoding.UTF8.GetString(bytes.ToArray());
    }

    static void ChildEchoes()
    {
        using (var child = ChildProcess.Start("/bin/sh", new[] { "-c", "printf '%s|%s|' \"$GREETING\" \"$(pwd)\"; cat; exit 3" },
                                              new[] { "GREETING=hi", "PATH=/usr/bin:/bin" }, "/", ChildStream.Pipe,
                                              ChildStream.Pipe)) {
            Check(child.Id > 0 && child.StandardError == null, "a child's id and its streams");
            child.StandardOutput.SetTimeout(10000);
            child.StandardInput.Write(Encoding.UTF8.GetBytes("ping"));
            child.CloseStandardInput();
            Check(child.StandardInput == null, "a closed input is gone");
            string echoed = ReadToEnd(child.StandardOutput);
            Check(echoed == "hi|/|ping", "the child echoed in its folder and environment: " + echoed);
            int code;
            Check(child.Wait(10000, out code) && code == 3 && child.ExitCode == 3, "the child's exit code: " + code);
        }
    }

    // Files, the null device and the library's own stream as a child's.
    static void ChildStreamsElsewhere()
    {
        string folder = Path.Combine(Path.GetTempPath(), Path.GetRandomFileName());
        Directory.CreateDirectory(folder);
        var opened = new List<IDisposable>();
        try {
            string source = Path.Combine(folder, "in \u00e9t\u00e9.txt"), sink = Path.Combine(folder, "out.txt");
            File.WriteAllText(source, "from a file");
            var cat = new[] { "/bin/cat" };
            // Where the shell's own output goes, written to the sink.
            var where = new[] { "/bin/sh", "-c", "p=$(readlink /proc/$$/fd/1); echo \"$p\" >\"$0\"", sink };
            var cases = new[] {
                Tuple.Create("paths", cat, (Func<ChildStream>)(() => ChildStream.File(source)),
                             (Func<ChildStream>)(() => ChildStream.File(sink)), "from a file"),
                Tuple.Create("null", where, (Func<ChildStream>)(() => null), (Func<ChildStream>)(() => ChildStream.Null),
                             "/dev/null\n"),
                Tuple.Create("stream", cat, (Func<ChildStream>)(() => ChildStream.File(source)),
                             (Func<ChildStream>)(() => {
                                 var output = Output.File(sink);
                                 opened.Add(output);
                                 return ChildStream.Stream(output);
                             }), "from a file"),
            };
            foreach (var c in cases) {
                using (var child = ChildProcess.Start(c.Item2[0], c.Item2.Skip(1).ToArray(), input: c.Item3(),
                                                      output: c.Item4())) {
                    int code;
                    Check(child.Wait(10000, out code) && code == 0, c.Item1 + ": the child's exit code " + code);
                    Check(child.StandardInput == null && child.StandardOutput == null, c.Item1 + ": no pipes");
                }
                foreach (var handle in opened)
                    handle.Dispose();
                opened.Clear();
                string written = File.ReadAllText(sink);
                Check(written == c.Item5, c.Item1 + ": the child wrote " + written);
                File.Delete(sink);
            }
        } finally {
            Directory.Delete(folder, true);
        }
    }

    static void StartFailures()
    {
        var cases = new[] { new[] { "/no/such/program", null }, new[] { "/bin/true", "/no/such/folder" } };
        Library.SetLogLevel(LogLevel.Off);
        foreach (var c in cases) {
            try {
                ChildProcess.Start(c[0], folder: c[1]).Dispose();
                Check(false, "started what cannot be: " + c[0] + " in " + c[1]);
            } catch (OrvaneException error) {
                Check(error.Status == Status.Io && error.Code == 2, "no such program or folder: " + error.Message);
            }
        }
        Library.SetLogLevel(LogLevel.Info);
    }

    static void WaitThenKill()
    {
        using (var child = ChildProcess.Start("/bin/sleep", new[] { "30" })) {
            int code;
            Check(!child.Wait(50, out code) && child.ExitCode == null, "a running child's wait times out");
            child.Kill();
            Check(child.Wait(10000, out code) && code == 128 + 9, "a killed child's code: " + code);
        }
    }

    static void AcceptorServesTwo()
    {
        string name = Library.GeneratePipeName();
        var handles = new List<IDisposable>();
        using (var acceptor = new PipeAcceptor(name, 4)) {
            Input input;
            Output output;
            Check(!acceptor.TryAccept(out input, out output) && input == null, "no client yet");
            var clients = new List<Tuple<Input, Output>>();
            for (int i = 0; i < 2; ++i) {
                Library.DuplexPipe(name, false, 10000, out input, out output);
                clients.Add(Tuple.Create(input, output));
                handles.Add(input);
                handles.Add(output);
            }
            Check(Readable(acceptor.WaitHandle, 10000), "the acceptor's handle shows a client");
            var served = new List<Tuple<Input, Output>>();
            if (!acceptor.TryAccept(out input, out output))
                acceptor.Accept(out input, out output, 10000);
            served.Add(Tuple.Create(input, output));
            acceptor.Accept(out input, out output, 10000);
            served.Add(Tuple.Create(input, output));
            handles.AddRange(served.SelectMany(pair => new IDisposable[] { pair.Item1, pair.Item2 }));
            for (int i = 0; i < 2; ++i)
                clients[i].Item2.Write(Encoding.UTF8.GetBytes("client " + i));
            // Each accepted pipe answers its own client, whichever came first.
            foreach (var pair in served)
                pair.Item2.Write(pair.Item1.Read(8).Reverse().ToArray());
            for (int i = 0; i < 2; ++i)
                Check(Encoding.UTF8.GetString(clients[i].Item1.Read(8)) == new string(("client " + i).Reverse().ToArray()),
                      "client " + i + " got its answer");
        }
        foreach (var handle in handles)
            handle.Dispose();
    }

    static void CancelEndsAnAccept()
    {
        var waited = new PipeAcceptor(Library.GeneratePipeName());
        Exception outcome = null;
        var waiting = new Thread(() => {
            try {
                Input i;
                Output o;
                waited.Accept(out i, out o, 30000);
            } catch (Exception error) {
                outcome = error;
            }
        });
        waiting.Start();
        Thread.Sleep(100);
        waited.Cancel();
        bool ended = waiting.Join(10000);
        Check(ended, "a cancel ends the accept that waits");
        // Only once the accept has ended: never released under it.
        if (ended)
            waited.Dispose();
        var cancelled = outcome as OrvaneException;
        Check(cancelled != null && cancelled.Status == Status.Cancelled, "the accept was cancelled: " + outcome);
    }

    static void WaitHandlesShowData()
    {
        string name = Library.GeneratePipeName();
        using (var sink = Output.Pipe(name, true))
        using (var source = Input.Pipe(name, false))
        using (var aIn = Input.Pipe(name + ".a", true))
        using (var aOut = Output.Pipe(name + ".b", true))
        using (var bOut = Output.Pipe(name + ".a", false))
        using (var bIn = Input.Pipe(name + ".b", false))
        using (var watched = new Channel(aIn, aOut))
        using (var peer = new Channel(bIn, bOut)) {
            var cases = new[] {
                Tuple.Create("pipe input", (Func<IntPtr>)(() => source.WaitHandle), (Func<byte[]>)(() => source.TryRead(64)),
                             (Action<byte[]>)(data => sink.Write(data))),
                Tuple.Create("channel", (Func<IntPtr>)(() => watched.WaitHandle), (Func<byte[]>)(() => watched.TryRead(64)),
                             (Action<byte[]>)(data => peer.Write(data))),
            };
            foreach (var c in cases) {
                IntPtr handle = c.Item2();
                Check(c.Item3() == null, c.Item1 + ": nothing there yet");
                c.Item4(Encoding.UTF8.GetBytes("hello"));
                Check(Readable(handle, 10000), c.Item1 + ": its handle shows the data");
                byte[] got = c.Item3();
                for (int tries = 0; got == null && tries < 100; ++tries) {
                    Readable(handle, 100);
                    got = c.Item3();
                }
                Check(got != null && Encoding.UTF8.GetString(got) == "hello", c.Item1 + ": the data read without a wait");
                Check(c.Item3() == null, c.Item1 + ": nothing more");
            }
        }
    }

    static int Main(string[] arguments)
    {
        // A hang fails the run instead of stalling it.
        var watchdog = new Thread(() => {
            Thread.Sleep(90000);
            Console.WriteLine("csharp wrapper: watchdog fired");
            Environment.Exit(3);
        }) { IsBackground = true };
        watchdog.Start();
        int passed = 0, failed = 0;
        var tests = new Action[] { () => EveryFunctionDeclared(arguments[1]), () => MessagesBothWays(arguments[0]),
                                   Errors, LogLines, ChildEchoes, ChildStreamsElsewhere, StartFailures, WaitThenKill, AcceptorServesTwo,
                                   CancelEndsAnAccept, WaitHandlesShowData };
        foreach (var test in tests) {
            int before = failures;
            try {
                test();
            } catch (Exception error) {
                Check(false, "unexpected " + error);
            }
            if (failures == before) ++passed; else ++failed;
        }
        Console.WriteLine("csharp wrapper: " + passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
