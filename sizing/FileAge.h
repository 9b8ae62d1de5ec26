#pragma once
// The ages of the age filter: "30d", "12h", "2w", "1y" before a given now,
// or a date, worked out once into a point in seconds since the epoch.

#include <cstdint>
#include <string>
#include <string_view>

namespace foldwise {

// The point in time `text` names, in seconds since the epoch:
//   N followed by h, d, w or y: N hours, days, weeks or years of 365 days
//     before `now`;
//   YYYY-MM-DD (its midnight) or YYYY-MM-DDTHH:MM:SS: in local time, or in
//     UTC when followed by Z.
// False, with why in `why` (a phrase to follow the text), for anything
// else, a day that is not in the calendar, or a point that cannot be told.
bool ParseAgePoint(std::string_view text, int64_t now, int64_t& point, std::string& why);

}  // namespace foldwise
