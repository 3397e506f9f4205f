// Drives the C# binding against a library whose collector is nginx on
// loopback, then checks what the collector's access log shows.
//   mono ReportSdkTest.exe ACCESS_LOG KEY_CONSTANT
// Exits with 0 when every call answered as the C API defines and every report
// arrived as sent; with 1 otherwise, after one "FAIL:" line per finding.
// Single-threaded.
using System;
using System.Collections.Generic;
using System.IO;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Reportsdk;

static class ReportSdkTest
{
    // One report as it must appear in the access log.
    sealed class ExpectedReport
    {
        public int Number;
        public string Act;      // as the host passed it; the key covers these bytes
        public string SentAct;  // percent-encoded as the library sends it
        public string Data;     // percent-encoded, from "run=" on
        public string Appkey, Ver, From;  // null: the parameter must be absent
    }

    sealed class LoggedRequest
    {
        public string Connection, Place, Uri;
    }

    static string accessLog;
    static string keyConstant;
    // Tells this run's requests from those of earlier runs in the same log.
    static readonly string runTag = Guid.NewGuid().ToString("N");
    static readonly List<ExpectedReport> expected = new List<ExpectedReport>();
    static int failures;

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: ReportSdkTest.exe ACCESS_LOG KEY_CONSTANT");
            return 2;
        }
        accessLog = args[0];
        keyConstant = args[1];
        try
        {
            CallsBeforeAnyStart();
            StaticFunctionsCycle();
            SessionCycle();
            ConsentCycle();
            CheckAccessLog();
        }
        catch (Exception e)
        {
            Fail("unexpected exception: " + e);
        }
        if (failures != 0) return 1;
        Console.WriteLine("every call answered as expected; {0} reports arrived as sent",
                          expected.Count);
        return 0;
    }

    static void CallsBeforeAnyStart()
    {
        // Refused reports carry n=0: should one arrive, the log check finds it.
        ExpectResult(false, ReportSdk.Report("view", DataPrefix(0) + "early=1", true),
                     "Report before a start");
        ExpectResult(false, ReportSdk.SetKeepAliveTimeout(30),
                     "SetKeepAliveTimeout before a start");
        ExpectResult(false, ReportSdk.QuitReportSDK(), "QuitReportSDK before a start");
        // A lone surrogate has no ANSI (here UTF-8) form: the marshaller refuses the call.
        try
        {
            ReportSdk.StartReportSDK("app\uD800", "1.0", "");
            Fail("StartReportSDK with an unconvertible string did not throw");
        }
        catch (ArgumentException)
        {
        }
        ExpectResult(false, ReportSdk.QuitReportSDK(), "QuitReportSDK after a refused start");
    }

    static void StaticFunctionsCycle()
    {
        ExpectResult(true, ReportSdk.StartReportSDK("csharp-app", "2.4.1", "bindings test"),
                     "StartReportSDK");
        ExpectResult(false, ReportSdk.StartReportSDK("other-app", "0.0", "other"),
                     "a second StartReportSDK");
        ExpectResult(true, ReportSdk.SetKeepAliveTimeout(30), "SetKeepAliveTimeout(30)");

        // Bytes go as they are, zero byte included, and the length is the array's.
        byte[] raw = Concat(Ascii(DataPrefix(1) + "raw="),
                            new byte[] { 0x00, 0x0A, 0x7F, 0x80, 0xFF }, Ascii("&end=1"));
        Send(1, "view", "view", raw, DataPrefix(1) + "raw=%00%0A%7F%80%FF&end=1", true,
             "csharp-app", "2.4.1", "bindings%20test");
        // Text goes as UTF-8: two, three and four bytes per character.
        Send(2, "search", "search",
             DataPrefix(2) + "q=caf\u00E9 \u65E5\u672C \U0001F600",
             DataPrefix(2) + "q=caf%C3%A9%20%E6%97%A5%E6%9C%AC%20%F0%9F%98%80", true,
             "csharp-app", "2.4.1", "bindings%20test");
        // Once both have arrived on one kept-alive connection, a timeout of 0 makes the next
        // keep-alive report connect afresh.
        WaitForReports(2);
        ExpectResult(true, ReportSdk.SetKeepAliveTimeout(0), "SetKeepAliveTimeout(0)");
        Send(3, "open file", "open%20file", DataPrefix(3) + "path=C:/x y",
             DataPrefix(3) + "path=C:/x%20y", true, "csharp-app", "2.4.1", "bindings%20test");

        string data = DataPrefix(0) + "refused=1";
        ExpectResult(false, ReportSdk.Report("view", "", true), "Report with empty text data");
        ExpectResult(false, ReportSdk.Report("view", new byte[0], true), "Report with no bytes");
        ExpectResult(false, ReportSdk.Report("view", (string)null, true), "Report with null text");
        ExpectResult(false, ReportSdk.Report("view", (byte[])null, true), "Report with null bytes");
        ExpectResult(false, ReportSdk.Report("", data, true), "Report with an empty act");
        ExpectResult(false, ReportSdk.Report(null, data, true), "Report with a null act");
        ExpectResult(false, ReportSdk.Report("view\uD800", data, true),
                     "Report with an unconvertible act");

        ExpectResult(true, ReportSdk.QuitReportSDK(), "QuitReportSDK");
        ExpectResult(false, ReportSdk.QuitReportSDK(), "a second QuitReportSDK");
        ExpectResult(false, ReportSdk.Report("view", data, true), "Report after the quit");
    }

    static void SessionCycle()
    {
        ReportSession session = new ReportSession("csharp-session", "2.4.2", "");
        ExpectResult(true, session.Started, "Started of the first session");
        using (ReportSession again = new ReportSession("other-app", "0.0", "other"))
        {
            ExpectResult(false, again.Started, "Started of a second session");
        }
        ExpectResult(true, ReportSdk.SetKeepAliveTimeout(60),
                     "SetKeepAliveTimeout after disposing the session that started nothing");

        // Without keep-alive every report has a connection of its own.
        Send(4, "click", "click", DataPrefix(4) + "label=Gr\u00F6\u00DFe",
             DataPrefix(4) + "label=Gr%C3%B6%C3%9Fe", false, "csharp-session", "2.4.2", null);
        Send(5, "view", "view", Concat(Ascii(DataPrefix(5) + "b="), new byte[] { 0x23, 0x01 }),
             DataPrefix(5) + "b=%23%01", false, "csharp-session", "2.4.2", null);

        session.Dispose();
        ExpectResult(false, ReportSdk.QuitReportSDK(), "QuitReportSDK after Dispose");
        // A second Dispose must not quit a start that is not the session's.
        ExpectResult(true, ReportSdk.StartReportSDK("", "", ""), "StartReportSDK after Dispose");
        session.Dispose();
        ExpectResult(true, ReportSdk.QuitReportSDK(), "QuitReportSDK after a second Dispose");
    }

    // Withdrawn before the start, nothing is sent; given again, reports go out. The run ends
    // with consent given, as it found it.
    static void ConsentCycle()
    {
        ExpectResult(true, ReportSdk.SetReportConsent(false), "SetReportConsent(false)");
        ExpectResult(true, ReportSdk.StartReportSDK("csharp-consent", "2.4.3", ""),
                     "StartReportSDK without consent");
        ExpectResult(false, ReportSdk.Report("view", DataPrefix(0) + "withdrawn=1", true),
                     "Report without consent");
        ExpectResult(true, ReportSdk.SetReportConsent(true), "SetReportConsent(true)");
        Send(6, "view", "view", DataPrefix(6) + "given=1", DataPrefix(6) + "given=1", true,
             "csharp-consent", "2.4.3", null);
        ExpectResult(true, ReportSdk.QuitReportSDK(), "QuitReportSDK after consent");
    }

    static void CheckAccessLog()
    {
        Dictionary<int, List<LoggedRequest>> logged = WaitForReports(expected.Count);
        foreach (int number in logged.Keys)
        {
            Expect(number >= 1 && number <= expected.Count, "an unexpected report n=" + number);
        }
        var requests = new Dictionary<int, LoggedRequest>();
        foreach (ExpectedReport report in expected)
        {
            List<LoggedRequest> found;
            logged.TryGetValue(report.Number, out found);
            int count = found == null ? 0 : found.Count;
            if (!Expect(count == 1, "report " + report.Number + " arrived " + count + " times"))
            {
                continue;
            }
            requests[report.Number] = found[0];
            CheckRequest(report, found[0].Uri);
        }
        if (requests.Count != expected.Count) return;

        ExpectEqual("1", requests[1].Place, "place of report 1 on its connection");
        ExpectEqual(requests[1].Connection, requests[2].Connection,
                    "connection of keep-alive report 2");
        ExpectEqual("2", requests[2].Place, "place of report 2 on its connection");
        Expect(requests[3].Connection != requests[2].Connection,
               "report 3 reused a connection although the keep-alive timeout was 0");
        ExpectEqual("1", requests[4].Place, "place of report 4 (no keep-alive)");
        ExpectEqual("1", requests[5].Place, "place of report 5 (no keep-alive)");
        Expect(requests[4].Connection != requests[5].Connection,
               "reports 4 and 5 shared a connection without keep-alive");
    }

    static void CheckRequest(ExpectedReport report, string uri)
    {
        string what = "report " + report.Number + " ";
        Dictionary<string, string> values = Parameters(uri);
        ExpectEqual(report.SentAct, Value(values, "act"), what + "act");
        ExpectEqual("1", Value(values, "EC"), what + "EC");
        ExpectEqual(report.Appkey, Value(values, "appkey"), what + "appkey");
        ExpectEqual(report.Ver, Value(values, "ver"), what + "ver");
        ExpectEqual(report.From, Value(values, "from"), what + "from");
        string time = Value(values, "time");
        ExpectEqual(Md5Hex(report.Act + time + keyConstant), Value(values, "key"), what + "key");
        int start = uri.IndexOf("&run=" + runTag + "&");
        ExpectEqual(report.Data, start < 0 ? null : uri.Substring(start + 1), what + "data");
    }

    static void Send(int number, string act, string sentAct, byte[] data, string sentData,
                     bool keepAlive, string appkey, string ver, string from)
    {
        Expect(ReportSdk.Report(act, data, keepAlive),
               "Report " + number + " (bytes) returned false");
        Remember(number, act, sentAct, sentData, appkey, ver, from);
    }

    static void Send(int number, string act, string sentAct, string data, string sentData,
                     bool keepAlive, string appkey, string ver, string from)
    {
        Expect(ReportSdk.Report(act, data, keepAlive),
               "Report " + number + " (text) returned false");
        Remember(number, act, sentAct, sentData, appkey, ver, from);
    }

    static void Remember(int number, string act, string sentAct, string sentData, string appkey,
                         string ver, string from)
    {
        expected.Add(new ExpectedReport
        {
            Number = number, Act = act, SentAct = sentAct, Data = sentData,
            Appkey = appkey, Ver = ver, From = from
        });
    }

    static string DataPrefix(int number)
    {
        return "run=" + runTag + "&n=" + number + "&";
    }

    // This run's requests by report number, once at least count of them are in the log
    // (nginx writes a line just after its answer), or after ten seconds times
    // REPORTSDK_TEST_TIME_SCALE (a slow machine's factor, 1 when unset).
    static Dictionary<int, List<LoggedRequest>> WaitForReports(int count)
    {
        var pattern = new Regex("&run=" + runTag + "&n=([0-9]+)&");
        Dictionary<int, List<LoggedRequest>> found = null;
        DateTime deadline = DateTime.UtcNow.AddSeconds(10 * TimeScale());
        while (true)
        {
            found = new Dictionary<int, List<LoggedRequest>>();
            int total = 0;
            foreach (LoggedRequest request in ReadAccessLog())
            {
                Match match = pattern.Match(request.Uri);
                if (!match.Success) continue;
                int number = int.Parse(match.Groups[1].Value);
                if (!found.ContainsKey(number)) found[number] = new List<LoggedRequest>();
                found[number].Add(request);
                total++;
            }
            if (total >= count || DateTime.UtcNow > deadline) return found;
            Thread.Sleep(50);
        }
    }

    // The lines of the reference collector's format: connection, place, request-URI.
    static List<LoggedRequest> ReadAccessLog()
    {
        var requests = new List<LoggedRequest>();
        if (!File.Exists(accessLog)) return requests;
        using (var stream = new FileStream(accessLog, FileMode.Open, FileAccess.Read,
                                           FileShare.ReadWrite | FileShare.Delete))
        using (var reader = new StreamReader(stream, Encoding.ASCII))
        {
            string line;
            while ((line = reader.ReadLine()) != null)
            {
                string[] fields = line.Split('\t');
                if (fields.Length != 3) continue;
                requests.Add(new LoggedRequest
                {
                    Connection = fields[0], Place = fields[1], Uri = fields[2]
                });
            }
        }
        return requests;
    }

    // The first value of each name in the query, as sent.
    static Dictionary<string, string> Parameters(string uri)
    {
        var values = new Dictionary<string, string>();
        int question = uri.IndexOf('?');
        foreach (string pair in uri.Substring(question + 1).Split('&'))
        {
            int equals = pair.IndexOf('=');
            if (equals < 0) continue;
            string name = pair.Substring(0, equals);
            if (!values.ContainsKey(name)) values[name] = pair.Substring(equals + 1);
        }
        return values;
    }

    static string Value(Dictionary<string, string> values, string name)
    {
        string value;
        return values.TryGetValue(name, out value) ? value : null;
    }

    static int TimeScale()
    {
        int scale;
        string text = Environment.GetEnvironmentVariable("REPORTSDK_TEST_TIME_SCALE");
        return int.TryParse(text, out scale) && scale >= 1 && scale <= 100 ? scale : 1;
    }

    static string Md5Hex(string text)
    {
        using (MD5 md5 = MD5.Create())
        {
            var hex = new StringBuilder();
            foreach (byte b in md5.ComputeHash(Encoding.UTF8.GetBytes(text)))
            {
                hex.Append(b.ToString("x2"));
            }
            return hex.ToString();
        }
    }

    static byte[] Ascii(string text)
    {
        return Encoding.ASCII.GetBytes(text);
    }

    static byte[] Concat(params byte[][] parts)
    {
        var all = new List<byte>();
        foreach (byte[] part in parts) all.AddRange(part);
        return all.ToArray();
    }

    static void ExpectResult(bool wanted, bool actual, string call)
    {
        Expect(actual == wanted, call + " returned " + actual + ", expected " + wanted);
    }

    static void ExpectEqual(string wanted, string actual, string what)
    {
        Expect(wanted == actual, what + ": expected " + Shown(wanted) + ", got " + Shown(actual));
    }

    static string Shown(string text)
    {
        return text == null ? "(absent)" : "'" + text + "'";
    }

    static bool Expect(bool condition, string what)
    {
        if (!condition) Fail(what);
        return condition;
    }

    static void Fail(string what)
    {
        failures++;
        Console.Error.WriteLine("FAIL: " + what);
    }
}
