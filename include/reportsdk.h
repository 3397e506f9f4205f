/*
 * reportsdk: event reporting for desktop applications.
 *
 * The host starts the library once with its application key, version and
 * source tag, then hands it events; the library samples, signs, queues and
 * sends them from a background thread, and quits when asked. This is the only
 * header a host needs. The five functions may be called from any thread:
 * starts and quits take turns in the order they come, and events reported from
 * several threads at once go in side by side. None of them waits for the
 * network, except that QuitReportSDK waits for the last, bounded send
 * attempts.
 *
 * Every result is a one-byte bool (true = 1, false = 0). Strings are
 * NUL-terminated narrow (8-bit) strings; a null pointer reads as an empty
 * string. The library copies what it is given and keeps no pointer of the
 * caller's.
 */
#ifndef REPORTSDK_H
#define REPORTSDK_H

/*
 * The version of the library this header belongs to: the DLL's version
 * resource and the sdkver of every report carry the same.
 */
#define REPORTSDK_VERSION_MAJOR 1
#define REPORTSDK_VERSION_MINOR 0
#define REPORTSDK_VERSION_PATCH 6
#define REPORTSDK_VERSION "1.0.6"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Calling convention of every export: __cdecl on Windows. */
#if defined(_WIN32)
#define REPORTSDK_CALL __cdecl
#else
#define REPORTSDK_CALL
#endif

/* REPORTSDK_BUILDING is defined only while the library itself is built. */
#if defined(_WIN32)
#if defined(REPORTSDK_BUILDING)
#define REPORTSDK_API __declspec(dllexport)
#else
#define REPORTSDK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define REPORTSDK_API __attribute__((visibility("default")))
#else
#define REPORTSDK_API
#endif

#ifdef __cplusplus
/* The results are one byte wide, as the library returns them. */
static_assert(sizeof(bool) == 1, "reportsdk results are one-byte bools");
extern "C" {
#endif

/*
 * Starts the library. Returns true when this call started it, false when it
 * was already started (the running library is untouched and these strings are
 * dropped). Empty strings are left out of the reports. Reports that an earlier
 * quit kept are queued again before it returns.
 */
REPORTSDK_API bool REPORTSDK_CALL StartReportSDK(const char* appkey, const char* ver,
                                                 const char* from);

/*
 * Stops the library: gives each first-time report still queued one last
 * short send until the quit's deadline (a build setting, 2 seconds from the
 * call by default), stops the background thread and writes the quit summary
 * to the report log. What it could not deliver by then it keeps in the
 * user's profile, and the next start of the library sends it. Returns within
 * the deadline and a fraction of a second more, whatever the network does;
 * other threads' calls wait meanwhile.
 * Returns true when the library was started and is now stopped, false when
 * it was not started. Call it before unloading the library.
 */
REPORTSDK_API bool REPORTSDK_CALL QuitReportSDK(void);

/*
 * Queues one event: act is its name, data points to length bytes of its
 * parameters (copied as they are, NUL bytes included). keepAlive asks for a
 * persistent connection to the collector. Returns true when the report was
 * queued for sending (not that it has arrived); false when the library is not
 * started, the user's consent is withdrawn (or, in a build that requires it,
 * not yet given; see SetReportConsent), act or data is empty, the event is
 * not to be sent, the queue is
 * full (10,000 reports by default, when the collector has long been
 * unreachable), or its request would be longer than the build allows (a
 * request-URI of 65,536 bytes by default: the event name, the data and the
 * start strings, percent-encoded, and some 300 bytes of the library's own).
 */
REPORTSDK_API bool REPORTSDK_CALL Report(const char* act, const void* data, uint32_t length,
                                         bool keepAlive);

/*
 * Sets how long an idle kept-alive connection may be reused, in seconds (0:
 * never; 4294968 and above: without limit). Returns true when the library is
 * started and the value was applied; false otherwise (the value is dropped,
 * and every start begins with the default of 60 seconds).
 */
REPORTSDK_API bool REPORTSDK_CALL SetKeepAliveTimeout(uint32_t seconds);

/*
 * Records the user's consent to reporting: true given, false withdrawn. May
 * be called before StartReportSDK and at any time after, from any thread; it
 * never waits for the network, not even during a quit. Withdrawn, Report
 * returns false, nothing more is sent (an exchange under way is not tried
 * again), and every report still queued or kept in the user's profile is
 * deleted at once. The choice holds for this user and product across starts
 * and processes until the next call; before any call, reports go out, or, in
 * a build that requires consent, nothing is sent until it is given.
 * Returns true when the choice is in effect and kept in the user's profile;
 * false when it is in effect for this process only, since it could not be
 * kept (the error log says why).
 */
REPORTSDK_API bool REPORTSDK_CALL SetReportConsent(bool given);

#ifdef __cplusplus
}
#endif

#endif /* REPORTSDK_H */
