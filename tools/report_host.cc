// reportsdk-host: a small host application for the reporting library. It
// loads the library, starts it, reports the events it is given and quits, so
// that an integrator can check a build of the library against a collector.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sdk_library.h"

namespace {

// This is a printf format: its single %s takes the default library name, so any other percent sign
// added here must be doubled.
const char kUsage[] =
    "usage: reportsdk-host [options] [ACT:DATA ...]\n"
    "\n"
    "Loads the reporting library, starts it, reports each event in order and\n"
    "quits. An event is its act name, a colon and its data, e.g.\n"
    "  login:user=7&screen=main\n"
    "\n"
    "options:\n"
    "  --library PATH          library to load (default: %s)\n"
    "  --appkey TEXT           application key passed to StartReportSDK\n"
    "  --ver TEXT              application version passed to StartReportSDK\n"
    "  --from TEXT             source tag passed to StartReportSDK\n"
    "  --events FILE           also read events from FILE, one ACT:DATA a line\n"
    "                          (empty lines and lines starting with # skipped)\n"
    "  --stdin                 after the other events, report each ACT:DATA line\n"
    "                          of standard input as soon as it arrives\n"
    "  --keep-alive            report the following events with keep-alive (default)\n"
    "  --no-keep-alive         report the following events without keep-alive\n"
    "  --keep-alive-timeout S  call SetKeepAliveTimeout(S) after the start\n"
    "  --consent given|withdrawn\n"
    "                          call SetReportConsent before the start; the choice\n"
    "                          is kept for later runs of the same build\n"
    "  --pause MS              wait MS milliseconds after each event\n"
    "  --wait MS               wait MS milliseconds before quitting\n"
    "  --no-quit               exit without calling QuitReportSDK\n"
    "  --help                  show this text\n"
    "\n"
    "exit status: 0 every call succeeded; 1 a Report, SetKeepAliveTimeout or\n"
    "SetReportConsent returned false; 2 bad usage; 3 the library could not be loaded or started;\n"
    "4 QuitReportSDK returned false.\n";

// One report to send. The keep-alive choice is stored with each event because the switches apply
// only to events that follow them on the command line.
struct Event {
  std::string act;
  std::string data;
  bool keepAlive;
};

// Everything the command line decides, filled by ParseOptions and then only read by main.
struct Options {
  std::string library;
  std::string appkey;
  std::string ver;
  std::string from;
  std::vector<Event> events;
  // Separate flag, so that an explicit timeout of 0 is still passed on, while no option means no
  // call.
  bool setKeepAliveTimeout = false;
  unsigned long keepAliveTimeout = 0;
  bool setConsent = false;
  bool consent = false;
  unsigned long pauseMs = 0;
  unsigned long waitMs = 0;
  bool quit = true;
  bool readStdin = false;
  // Keep-alive setting in force where --stdin stood; later switches do not change it.
  bool stdinKeepAlive = true;
};

// Splits at the first colon only, so "a:b:c" gives act "a" and data "b:c". Data may be empty, as
// in "a:", but an empty act is refused. On success exactly one event is appended; on failure the
// list is unchanged.
bool ParseEvent(const std::string& text, bool keepAlive, std::vector<Event>* events) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  events->push_back(Event{text.substr(0, colon), text.substr(colon + 1), keepAlive});
  return true;
}

// Accepts the text only if strtoul consumed all of it: "12ms" stops at the m and "" consumes
// nothing, so both fail. The minus check is needed because strtoul takes "-5" and wraps it to a
// huge unsigned value.
bool ParseNumber(const char* text, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && text[0] != '-';
}

// Reads the next event line of a stream: false at its end or on a line that
// is not an event (reported on stderr).
bool NextEventLine(std::istream& stream, const std::string& name, int* number, bool keepAlive,
                   std::vector<Event>* events, bool* bad) {
  std::string line;
  while (std::getline(stream, line)) {
    ++*number;
    // getline removes only the newline, so a CRLF line still ends in a carriage return. It goes
    // before the empty check, or a blank CRLF line would count as a bad event.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (ParseEvent(line, keepAlive, events)) return true;
    std::fprintf(stderr, "reportsdk-host: %s:%d: not an ACT:DATA event\n", name.c_str(), *number);
    *bad = true;
    return false;
  }
  return false;
}

// Events read before a bad line stay in the list, but the false result makes ParseOptions give up
// with status 2, so none of them is sent.
bool ReadEventFile(const std::string& path, bool keepAlive, std::vector<Event>* events) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "reportsdk-host: cannot read %s\n", path.c_str());
    return false;
  }
  int number = 0;
  bool bad = false;
  // Each call appends one event, so the body is empty. The loop ends both at the end of the file
  // and at a bad line; only bad tells which.
  while (NextEventLine(file, path, &number, keepAlive, events, &bad)) {
  }
  return !bad;
}

// Returns -1 when the options are fine, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  bool keepAlive = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value. It advances the loop's own index through the
    // reference capture, so the value is not parsed again as an option or event.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "reportsdk-host: %s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, reportsdk_tools::SdkLibrary::DefaultName());
      return 0;
    } else if (arg == "--keep-alive") {
      keepAlive = true;
    } else if (arg == "--no-keep-alive") {
      keepAlive = false;
    } else if (arg == "--stdin") {
      options->readStdin = true;
      options->stdinKeepAlive = keepAlive;
    } else if (arg == "--no-quit") {
      options->quit = false;
    } else if (arg == "--library" || arg == "--appkey" || arg == "--ver" || arg == "--from" ||
               arg == "--events") {
      if (!value(&text)) return 2;
      if (arg == "--library") options->library = text;
      if (arg == "--appkey") options->appkey = text;
      if (arg == "--ver") options->ver = text;
      if (arg == "--from") options->from = text;
      // The file is read right here, so its events take their place among those of the command
      // line and use the keep-alive setting reached so far.
      if (arg == "--events" && !ReadEventFile(text, keepAlive, &options->events)) return 2;
    } else if (arg == "--consent") {
      if (!value(&text)) return 2;
      const std::string choice = text;
      if (choice != "given" && choice != "withdrawn") {
        std::fprintf(stderr, "reportsdk-host: --consent takes given or withdrawn, not '%s'\n",
                     text);
        return 2;
      }
      options->setConsent = true;
      options->consent = choice == "given";
    } else if (arg == "--keep-alive-timeout" || arg == "--pause" || arg == "--wait") {
      unsigned long number = 0;
      if (!value(&text)) return 2;
      if (!ParseNumber(text, &number)) {
        std::fprintf(stderr, "reportsdk-host: %s needs a number, not '%s'\n", arg.c_str(), text);
        return 2;
      }
      if (arg == "--keep-alive-timeout") {
        options->setKeepAliveTimeout = true;
        options->keepAliveTimeout = number;
      }
      if (arg == "--pause") options->pauseMs = number;
      if (arg == "--wait") options->waitMs = number;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      // Only two leading dashes make an unknown option. An argument such as "-x:1" goes on to
      // ParseEvent and becomes an event with act "-x".
      std::fprintf(stderr, "reportsdk-host: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else if (!ParseEvent(arg, keepAlive, &options->events)) {
      std::fprintf(stderr, "reportsdk-host: '%s' is not an ACT:DATA event\n", arg.c_str());
      return 2;
    }
  }
  if (options->library.empty()) options->library = reportsdk_tools::SdkLibrary::DefaultName();
  return -1;
}

// Data is passed by pointer and length, so it need not end at a zero byte, whereas the act is
// passed as a C string.
bool SendEvent(reportsdk_tools::SdkLibrary& sdk, const Event& event) {
  const bool ok = sdk.Report(event.act.c_str(), event.data.data(),
                             static_cast<uint32_t>(event.data.size()), event.keepAlive);
  std::printf("Report(%s, %zu bytes, %s): %s\n", event.act.c_str(), event.data.size(),
              event.keepAlive ? "keep-alive" : "close", ok ? "true" : "false");
  // Flushed per event, so that someone feeding --stdin through a pipe sees each result as it
  // happens.
  std::fflush(stdout);
  return ok;
}

void Pause(unsigned long milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int usage = ParseOptions(argc, argv, &options);
  // Zero or more ends the run here, which covers --help with 0 as well as bad usage with 2.
  if (usage >= 0) return usage;

  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!sdk.Load(options.library, &error)) {
    std::fprintf(stderr, "reportsdk-host: %s\n", error.c_str());
    return 3;
  }
  int status = 0;
  // Must come before StartReportSDK, as the usage text promises. A false result is remembered as
  // status 1 and the start still goes ahead.
  if (options.setConsent) {
    const bool ok = sdk.SetReportConsent(options.consent);
    std::printf("SetReportConsent(%s): %s\n", options.consent ? "true" : "false",
                ok ? "true" : "false");
    if (!ok) status = 1;
  }
  if (!sdk.StartReportSDK(options.appkey.c_str(), options.ver.c_str(), options.from.c_str())) {
    std::fprintf(stderr, "reportsdk-host: StartReportSDK returned false\n");
    // Returning destroys sdk, whose destructor unloads the library.
    return 3;
  }
  std::printf("started %s\n", options.library.c_str());

  if (options.setKeepAliveTimeout) {
    const bool ok = sdk.SetKeepAliveTimeout(static_cast<uint32_t>(options.keepAliveTimeout));
    std::printf("SetKeepAliveTimeout(%lu): %s\n", options.keepAliveTimeout, ok ? "true" : "false");
    if (!ok) status = 1;
  }
  for (const Event& event : options.events) {
    if (!SendEvent(sdk, event)) status = 1;
    Pause(options.pauseMs);
  }
  if (options.readStdin) {
    // Grows by one event per accepted line, so back() is the line just read. Each event is sent
    // before the next read, which may block until more input arrives.
    std::vector<Event> arrived;
    int number = 0;
    bool bad = false;
    while (NextEventLine(std::cin, "stdin", &number, options.stdinKeepAlive, &arrived, &bad)) {
      if (!SendEvent(sdk, arrived.back())) status = 1;
      Pause(options.pauseMs);
    }
    // A bad line ends the reading and replaces a status of 1 from a failed call, but the wait and
    // the quit below still take place.
    if (bad) status = 2;
  }
  Pause(options.waitMs);
  // std::exit does not destroy the locals of main, so the destructor of sdk does not unload the
  // library on this path.
  if (!options.quit) {
    std::printf("exiting without quit\n");
    std::fflush(stdout);
    // The library is still started: the process end writes its summary.
    std::exit(status);
  }
  // Has to precede Unload, which clears the function pointers. A false result returns 4 whatever
  // status held before.
  if (!sdk.QuitReportSDK()) {
    std::fprintf(stderr, "reportsdk-host: QuitReportSDK returned false\n");
    return 4;
  }
  std::printf("quit\n");
  sdk.Unload();
  return status;
}
