// The C# wrapper (bindings/csharp/OrvaneIO.cs): a declaration for every
// function of the header, a channel with the C++ peer through the
// IDisposable classes, exceptions from failing calls, and the library's log
// lines through a callback.
//   mono WrapperTest.exe PEER HEADER      (libOrvaneIO.so on LD_LIBRARY_PATH)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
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
                                   Errors, LogLines };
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
