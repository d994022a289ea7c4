/*
 * Adds the days before the month to the day, plus a Gregorian leap day after February.
 */
#include "animation/day_of_year.h"

namespace anim {

int dayOfYearFromDate(int year, int month, int day) {
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 1 March 2024 gives 59 + 1 + 1 = 61.
    return kDaysBefore[month - 1] + day + (month > 2 && leap ? 1 : 0);
}

}  // namespace anim
