#pragma once
// Whether one more connection pays off, judged from measured rates alone: a plain function, so
// that a table of rates (a host that caps each connection, a line that is the limit, a round
// trip of 100 ms that makes a new connection slow to start) shows what it answers.
//
// A new connection is measured from its first body byte, never from its opening: the set-up, the
// TLS handshake and the request's round trip are not its speed. Over a window (up to 1 s), the download
// with it must go at least `share` of one connection's rate faster than it went without it. A
// window that says no is looked at once more, from where it ended: at a round trip of 100-200 ms
// a new connection spends most of its first second in TCP's slow start, and is at full speed in
// the second.
#include <QtGlobal>

namespace growth {

struct Trial {
    int connections = 1;      // open now, the one on trial included
    double rateBefore = 0;    // bytes per second of all of them before the one on trial
    double rateNow = 0;       // bytes per second of all of them over the window, since its first byte
    int window = 1;           // 1: the first window on trial; 2: the second look
    double share = 0.6;       // what one more connection must bring, as a part of one's rate
};

enum class Verdict {
    Keep,      // it pays off: kept, and one more may be tried
    LookAgain, // not yet: one more window
    TooMany,   // it does not: one connection fewer is kept
};

Verdict judge(const Trial &trial);

// How long a connection is measured, from its first body byte: four times what its answer took
// (the connection, the TLS handshake and the request: three or four round trips), which covers
// TCP's slow start on a line of that round trip; at least half of `longestMs` (a host's bursts
// even out), at most `longestMs`. Unknown (negative): `longestMs`. Near the host (a few ms) a
// trial takes half a second; at 100 ms it takes the whole window.
int windowMs(qint64 answerMs, int longestMs);

// Bytes per second of a first connection that needs no other (about a gigabit line).
constexpr double EnoughBytesPerSecond = 100.0 * 1024 * 1024;

} // namespace growth
