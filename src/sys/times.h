// File times: broken-down local time records, DOS times and FILETIME numbers.
#pragma once
#include <cstdint>

struct TimeRecord {
  int32_t year = 0;  // 0: not set
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;  // 100 ns units below one second
};

inline void clear_time(TimeRecord& r) {
  r.year = 0;
}
void time_from_dos(TimeRecord& r, uint32_t dos);
// FILETIME: 100 ns units since 1601-01-01 UTC.
void time_from_filetime(TimeRecord& r, uint64_t filetime);
uint64_t filetime_from_time(const TimeRecord& r);
uint64_t time_as_number(const TimeRecord& r);
bool same_time(const TimeRecord& a, const TimeRecord& b);
bool later_time(const TimeRecord& a, const TimeRecord& b);
bool not_earlier_time(const TimeRecord& a, const TimeRecord& b);
