// The one clock of the program, and the time by which something must end.
// Every wait is bounded by a Deadline on this clock, never by a duration
// passed from hand to hand: a deadline does not grow as it travels.
#pragma once

#include <chrono>

namespace vorel {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

}  // namespace vorel
