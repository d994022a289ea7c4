#pragma once
// Day number of a calendar date, for the date-and-time sun.

namespace anim {

// 1 for the first of January. The month is held in 1 … 12; the day enters unchanged.
int dayOfYearFromDate(int year, int month, int day);

}  // namespace anim
