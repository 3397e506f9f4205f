// reportsdk for .NET: the five exports of reportsdk.dll declared for P/Invoke,
// and a session object that quits the library when it is disposed. Add this
// file to the host project and ship reportsdk.dll of the host's bitness beside
// the program.
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Reportsdk
{
    /// <summary>
    /// The library's five functions: start it once, hand it events, quit it before the process
    /// ends, and record the user's consent whenever the user decides. They may be called from any thread: starts and quits take turns in the order they come, and events reported from several threads go in side by side. None of them
    /// waits for the network, except that <see cref="QuitReportSDK"/> waits for the last,
    /// bounded send attempts.
    /// </summary>
    /// <remarks>
    /// Every result is the library's one-byte bool and is marshalled as one byte: read as a
    /// four-byte Win32 BOOL, the three bytes above it are whatever the return register holds,
    /// and a false can arrive as true. Strings go to the library as NUL-terminated ANSI strings
    /// (the system's ANSI code page on Windows, UTF-8 under Mono and .NET on Linux); a null
    /// string reads as an empty one. The library copies every string and every data block
    /// before the call returns and keeps no reference to the caller's objects.
    /// </remarks>
    public static class ReportSdk
    {
        // reportsdk.dll on Windows, libreportsdk.so on Linux.
        const string Library = "reportsdk";

        /// <summary>
        /// Starts the library. Empty strings are left out of the reports.
        /// </summary>
        /// <param name="appkey">The application key, sent as <c>appkey</c>.</param>
        /// <param name="ver">The application version, sent as <c>ver</c>.</param>
        /// <param name="from">The source tag, sent as <c>from</c>.</param>
        /// <returns>
        /// True when this call started the library; false when it was already started (the
        /// running library is untouched and these strings are dropped).
        /// </returns>
        /// <exception cref="ArgumentException">
        /// A string holds a character that the ANSI code page cannot represent; the library is
        /// not called. It is refused rather than replaced by a look-alike character.
        /// </exception>
        [DllImport(Library, EntryPoint = "StartReportSDK", ExactSpelling = true,
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool StartReportSDK([MarshalAs(UnmanagedType.LPStr)] string appkey,
                                                 [MarshalAs(UnmanagedType.LPStr)] string ver,
                                                 [MarshalAs(UnmanagedType.LPStr)] string from);

        /// <summary>
        /// Stops the library: gives each first-time report still queued one last short send,
        /// stops the background thread and writes the quit summary to the report log. When the
        /// collector cannot be reached it returns at the build's quit deadline (2 seconds by
        /// default); calls from other threads meanwhile wait and then answer false. Call it
        /// before the process ends.
        /// </summary>
        /// <returns>
        /// True when the library was started and is now stopped; false when it was not started.
        /// </returns>
        [DllImport(Library, EntryPoint = "QuitReportSDK", ExactSpelling = true,
                   CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QuitReportSDK();

        /// <summary>
        /// Sets how long an idle kept-alive connection may be reused, in seconds (0: never;
        /// 4294968 and above: without limit).
        /// </summary>
        /// <param name="seconds">The idle limit; every start begins with 60 seconds.</param>
        /// <returns>
        /// True when the library is started and the value was applied; false otherwise (the
        /// value is dropped).
        /// </returns>
        [DllImport(Library, EntryPoint = "SetKeepAliveTimeout", ExactSpelling = true,
                   CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool SetKeepAliveTimeout(uint seconds);

        /// <summary>
        /// Records the user's consent to reporting. May be called before
        /// <see cref="StartReportSDK"/> and at any time after, from any thread; it never waits
        /// for the network. Withdrawn, <see cref="Report(string, byte[], bool)"/> returns
        /// false, nothing more is sent, and every report still queued or kept in the user's
        /// profile is deleted at once. The choice holds for this user and product across starts
        /// and processes until the next call.
        /// </summary>
        /// <param name="given">True: consent given; false: consent withdrawn.</param>
        /// <returns>
        /// True when the choice is in effect and kept in the user's profile; false when it is in
        /// effect for this process only, since it could not be kept (the error log says why).
        /// </returns>
        [DllImport(Library, EntryPoint = "SetReportConsent", ExactSpelling = true,
                   CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool SetReportConsent([MarshalAs(UnmanagedType.I1)] bool given);

        /// <summary>
        /// Queues one event whose parameters are a block of bytes; all of them are copied as
        /// they are, zero bytes included.
        /// </summary>
        /// <param name="act">The event name.</param>
        /// <param name="data">
        /// The event's parameters in query form, such as <c>screen=main&amp;ms=120</c>, in the
        /// encoding the collector expects. The whole array is sent.
        /// </param>
        /// <param name="keepAlive">True asks for a persistent connection to the collector.</param>
        /// <returns>
        /// True when the report was queued for sending (not that it has arrived); false when
        /// the library is not started, the user's consent is withdrawn (or not yet given, in a
        /// build that requires it), act or data is null or empty, act holds a character
        /// that the ANSI code page cannot represent, the event is not to be sent, the queue
        /// of reports waiting to be sent is full (10,000 reports by default), or its request
        /// would be longer than the build allows (a request-URI of 65,536 bytes by default:
        /// the event name, the data and the start strings, percent-encoded, and some 300 bytes
        /// of the library's own).
        /// </returns>
        public static bool Report(string act, byte[] data, bool keepAlive)
        {
            return Submit(act, data, data == null ? 0u : (uint)data.Length, keepAlive);
        }

        /// <summary>
        /// Queues one event whose parameters are text; it is sent encoded as UTF-8.
        /// </summary>
        /// <param name="act">The event name.</param>
        /// <param name="data">
        /// The event's parameters in query form, such as <c>q=red+shoes</c>.
        /// </param>
        /// <param name="keepAlive">True asks for a persistent connection to the collector.</param>
        /// <returns>The same as <see cref="Report(string, byte[], bool)"/>.</returns>
        public static bool Report(string act, string data, bool keepAlive)
        {
            byte[] bytes = data == null ? null : Encoding.UTF8.GetBytes(data);
            return Submit(act, bytes, bytes == null ? 0u : (uint)bytes.Length, keepAlive);
        }

        // The length is always the array's own: a larger one would have the library read
        // past the array and send whatever memory follows it.
        static bool Submit(string act, byte[] data, uint length, bool keepAlive)
        {
            try
            {
                return NativeReport(act, data, length, keepAlive);
            }
            catch (ArgumentException)
            {
                // The marshaller refused act before the library was called; the event is not
                // sent, as when act is empty.
                return false;
            }
        }

        [DllImport(Library, EntryPoint = "Report", ExactSpelling = true,
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        static extern bool NativeReport([MarshalAs(UnmanagedType.LPStr)] string act, byte[] data,
                                        uint length, [MarshalAs(UnmanagedType.I1)] bool keepAlive);
    }

    /// <summary>
    /// One start of the library, quit when the session is disposed:
    /// <c>using (var session = new ReportSession(appkey, ver, from)) { ... }</c>. Report with
    /// <see cref="ReportSdk"/>'s functions while it lives. Do not mix it with direct calls of
    /// <see cref="ReportSdk.StartReportSDK"/> and <see cref="ReportSdk.QuitReportSDK"/>.
    /// </summary>
    /// <remarks>
    /// Any thread may dispose it, any number of times; only the first call quits. It has no
    /// finalizer: a session that is never disposed leaves the library started, and the reports
    /// still queued when the process ends are lost.
    /// </remarks>
    public sealed class ReportSession : IDisposable
    {
        readonly bool started;
        int disposed;  // 0 until the first Dispose; changed only by Interlocked.Exchange

        /// <summary>
        /// Starts the library with <see cref="ReportSdk.StartReportSDK"/>.
        /// </summary>
        /// <param name="appkey">The application key, sent as <c>appkey</c>.</param>
        /// <param name="ver">The application version, sent as <c>ver</c>.</param>
        /// <param name="from">The source tag, sent as <c>from</c>.</param>
        /// <exception cref="ArgumentException">
        /// A string holds a character that the ANSI code page cannot represent; nothing is
        /// started.
        /// </exception>
        public ReportSession(string appkey, string ver, string from)
        {
            started = ReportSdk.StartReportSDK(appkey, ver, from);
        }

        /// <summary>
        /// True when this session started the library; false when it was already started, in
        /// which case disposing this session does not quit it.
        /// </summary>
        public bool Started
        {
            get { return started; }
        }

        /// <summary>
        /// Quits the library with <see cref="ReportSdk.QuitReportSDK"/> when this session
        /// started it and this is the first call of Dispose; otherwise does nothing. Waits as
        /// the quit does.
        /// </summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) == 0 && started)
            {
                ReportSdk.QuitReportSDK();
            }
        }
    }
}
