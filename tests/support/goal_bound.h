// A figure a test judges the mask by, with the goal it is to reach and,
// while the code falls short of that goal, what it holds today. The test
// asserts the goal where it is met and what is held today where it is not:
// that way it guards what the code does now and still says what is missing.
// What is held today is the figure the test measures in lockstep (the same
// on every run and every machine) with a little room, so that a change
// that loses ground fails while one that gains some does not; a figure that
// reaches its goal says so in the line it prints, and its holdsToday then
// goes and the goal is asserted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace zoqtest {

enum class Better { Higher, Lower };

struct GoalBound {
    const char* name;
    Better better;
    double goal;
    // Set while the figure falls short of the goal: what is asserted instead.
    std::optional<double> holdsToday;
};

// Checks `value` against the bound (the goal, or what is held today while
// short of it) and prints a line with the figure, the goal and how it
// stands. A share that holds nothing yet (holdsToday 0 of a Higher figure)
// is printed as short and asserts nothing: no figure is below 0.
inline void expectBound(const std::string& what, const GoalBound& bound, double value) {
    const bool higher = bound.better == Better::Higher;
    const char* sense = higher ? ">=" : "<=";
    const auto reaches = [&](double limit) { return higher ? value >= limit : value <= limit; };
    std::string stands;
    if (!bound.holdsToday) {
        stands = reaches(bound.goal) ? "meets its goal" : "misses its goal";
    } else if (reaches(bound.goal)) {
        stands = "now meets its goal: assert the goal (drop its holdsToday)";
    } else if (higher && *bound.holdsToday <= 0.0) {
        stands = "short of its goal, holds nothing yet";
    } else {
        char text[96];
        std::snprintf(text, sizeof text, "short of its goal, holds %s %.4g today", sense, *bound.holdsToday);
        stands = text;
    }
    std::printf("[ goal ] %s %s %.5g (goal %s %.4g): %s\n", what.c_str(), bound.name, value, sense, bound.goal,
                stands.c_str());
    const double limit = bound.holdsToday ? *bound.holdsToday : bound.goal;
    if (higher && limit <= 0.0) return;
    char goal[48] = " (its goal)";
    if (bound.holdsToday) std::snprintf(goal, sizeof goal, " (held until now; goal %s %.4g)", sense, bound.goal);
    EXPECT_TRUE(reaches(limit)) << what << ": " << bound.name << " " << value << " is not " << sense << " " << limit
                                << goal;
}

}  // namespace zoqtest
