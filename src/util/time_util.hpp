#pragma once
// Time helpers: civil calendar arithmetic for every year, strftime texts,
// and the local time zone through the system (time_posix.cpp or
// time_win32.cpp, picked by the build).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace util {

/// Civil date and time fields, without a zone.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

/// Days since 1970-01-01 of a proleptic Gregorian date (any year).
std::int64_t days_from_civil(int year, int month, int day);

/// Seconds since the epoch of a civil time read as UTC.
std::int64_t civil_to_seconds(const CivilTime& t);

/// The civil UTC time of seconds since the epoch (any year).
CivilTime seconds_to_civil(std::int64_t seconds);

/// True when the fields form a valid date (year >= 1) and time of day.
bool valid_civil(const CivilTime& t);

/// Reads exactly 14 digits "%Y%m%d%H%M%S" that form a valid date and time;
/// empty on any other text.
std::optional<CivilTime> parse_compact_stamp(std::string_view stamp);

/// UTC offset in seconds of the local time zone at the instant `utc_seconds`.
long local_offset_at(std::int64_t utc_seconds);

/// The local time zone's name in force at `utc_seconds`, as the system
/// gives it (for example "CET" or "JST"); empty when it gives none.
std::string local_zone_name_at(std::int64_t utc_seconds);

/// strftime of `utc_seconds` in the local time zone (%Z gives the zone's name).
std::string format_local(std::int64_t utc_seconds, const char* pattern);

/// The local civil time at the instant `utc_seconds`.
CivilTime local_civil_at(std::int64_t utc_seconds);

/// The std::tm fields of a civil time, week day and year day included.
std::tm civil_to_tm(const CivilTime& civil);

/// Reads a local wall-clock time under the system's time-zone rules for that
/// date and returns the UTC instant. A time that occurs twice is taken at its
/// earlier occurrence; one that does not exist is read with the offset in
/// force before the change.
std::int64_t local_to_utc(const CivilTime& local);

/// A fingerprint of the time-zone rules that local_to_utc follows: the TZ
/// and TZDIR variables and the content of the zone file that they select
/// (/etc/localtime without TZ; TZDIR/posixrules as well when TZ names no
/// file). Two processes with the same value convert local times alike; any
/// change of the variables or of the file's content gives another value.
std::uint64_t zone_rules_fingerprint();

/// strftime of `utc_seconds` in UTC.
std::string format_utc(std::int64_t utc_seconds, const char* pattern);

/// strftime of `utc_seconds` shifted by a fixed offset (the fields show
/// UTC + offset_seconds; %z and %Z are not meaningful).
std::string format_at_offset(std::int64_t utc_seconds, long offset_seconds, const char* pattern);

/// The wall clock as seconds since the epoch, with a fraction.
double now_seconds();

/// Sleeps for `nanoseconds` (nothing for zero or less).
void sleep_nanoseconds(std::int64_t nanoseconds);

}  // namespace util
