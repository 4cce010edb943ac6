/*
 * Converts between TimeRecord fields, DOS date-time words and FILETIME tick counts. FILETIME
 * values go through the platform's local-time conversion before being split into fields, and
 * filetime_from_time converts back to UTC, so records hold local time. The anonymous helpers do
 * the calendar arithmetic in 400-year eras of 146097 days.
 */
#include "sys/times.h"

#include "platform/os_misc.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;

// Days since 1601-01-01 of a proleptic Gregorian date (any month/day values).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Normalise the month into 1..12 first.
  y += (m - 1) / 12;
  // Division truncates toward zero, so a month below 1 ends here at 0 or less and the next line
  // borrows a year. For example, month 0 becomes December of y - 1.
  m = (m - 1) % 12 + 1;
  if (m <= 0) m += 12, --y;
  // Counting years from March puts the leap day last, so January and February join the year
  // before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 134774 days from 1601 to 1970
}

void civil_from_days(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468 - 134774;
  // Uses floor division for negative day counts, which keeps doe in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int32_t(doy - (153 * mp + 2) / 5 + 1);
  m = int32_t(mp < 10 ? mp + 3 : mp - 9);
  y = int32_t(yoe + era * 400 + (m <= 2));
}

}  // namespace

void time_from_dos(TimeRecord& r, uint32_t t) {
  // Seconds are stored halved in the low 5 bits, and the year field counts from 1980. No field is
  // range-checked.
  r.second = int32_t(t & 0x1F) * 2;
  r.minute = int32_t((t >> 5) & 0x3F);
  r.hour = int32_t((t >> 11) & 0x1F);
  r.day = int32_t((t >> 16) & 0x1F);
  r.month = int32_t((t >> 21) & 0x0F);
  r.year = int32_t(t >> 25) + 1980;
  r.fraction = 0;
}

void time_from_filetime(TimeRecord& r, uint64_t filetime) {
  uint64_t local = filetime;
  os::filetime_to_local(filetime, &local);
  uint64_t seconds = local / kTicksPerSecond;
  r.fraction = int32_t(local % kTicksPerSecond);
  // For example, 90061 seconds are 1 day and 3661 seconds, which is 01:01:01.
  int64_t days = int64_t(seconds / 86400);
  uint32_t rest = uint32_t(seconds % 86400);
  civil_from_days(days, r.year, r.month, r.day);
  r.hour = int32_t(rest / 3600);
  r.minute = int32_t(rest / 60 % 60);
  r.second = int32_t(rest % 60);
}

uint64_t filetime_from_time(const TimeRecord& r) {
  int64_t days = days_from_civil(r.year, r.month, r.day);
  int64_t seconds = days * 86400 + int64_t(r.hour) * 3600 + int64_t(r.minute) * 60 + r.second;
  // A time before the FILETIME epoch is clamped to 0 instead of wrapping the unsigned result.
  if (seconds < 0) seconds = 0;
  uint64_t local = uint64_t(seconds) * kTicksPerSecond + uint32_t(r.fraction);
  uint64_t utc = local;
  os::local_to_filetime(local, &utc);
  return utc;
}

uint64_t time_as_number(const TimeRecord& r) {
  // An unset record (year 0) counts as 0.
  return r.year == 0 ? 0 : filetime_from_time(r);
}

bool same_time(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

bool later_time(const TimeRecord& a, const TimeRecord& b) {
  return time_as_number(a) > time_as_number(b);
}
bool not_earlier_time(const TimeRecord& a, const TimeRecord& b) {
  return later_time(a, b) || same_time(a, b);
}
