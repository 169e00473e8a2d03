// Dates: automation day numbers (days since 1899-12-30, time of day as the fraction) to calendar
// parts and back, within the automation date range.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tallyra/variant.hpp"
#include "variant_internal.hpp"

namespace tallyra {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days(year(static_cast<int>(y)) / month(m) / day(d)).time_since_epoch().count();
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    using namespace std::chrono;
    year_month_day ymd{sys_days(days(z))};
    y = static_cast<int>(ymd.year());
    m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

const int64_t kEpochOffset = days_from_civil(1899, 12, 30);  // automation day 0 in Unix days

}  // namespace

Date make_date(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        raise(err::InvalidCall);
    if (year < 100 || year > 9999) raise(err::Overflow);
    int y, m, d;
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    civil_from_days(days, y, m, d);
    if (m != month) raise(err::InvalidCall);  // 31 February
    double whole = static_cast<double>(days - kEpochOffset);
    double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before day 0 the time of day still counts forward from the (negative) day's midnight.
    return Date{whole < 0 ? whole - frac : whole + frac};
}

// The automation date range: years 100 to 9999.
bool in_date_range(double days) {
    return days >= -657434.0 && days < 2958466.0;
}

bool is_valid_date(Date d) noexcept {
    return in_date_range(d.days);
}

DateParts split_date(Date date) {
    // NaN, an infinity or a day past the year 9999 has no calendar form.
    if (!in_date_range(date.days)) raise(err::Overflow);
    double whole = std::trunc(date.days);
    double frac = std::fabs(date.days - whole);
    auto secs = static_cast<int64_t>(std::llround(frac * 86400.0));
    auto day = static_cast<int64_t>(whole);
    if (secs >= 86400) {
        secs -= 86400;
        day += date.days < 0 ? -1 : 1;
    }
    DateParts p;
    civil_from_days(day + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

}  // namespace tallyra
