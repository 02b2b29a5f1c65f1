// The goals a benchmark measures itself against: each figure with its
// goal and whether this run holds it, printed together at the end, so a
// figure that misses its goal shows as plainly as one that holds.
#ifndef VX_BENCH_GOALS_H
#define VX_BENCH_GOALS_H

#include <cstdio>
#include <string>
#include <vector>

class Goals {
public:
    enum class Bound { AtMost, AtLeast };

    // One figure: the value measured, printed with `format` (printf, one
    // double), against goal. Returns whether it holds.
    bool add(const std::string &figure, double value, Bound bound, double goal, const char *format) {
        const bool holds = bound == Bound::AtMost ? value <= goal : value >= goal;
        rows_.push_back({figure, Format(format, value),
                         std::string(bound == Bound::AtMost ? "<= " : ">= ") + Format(format, goal),
                         holds ? "holds" : "MISSES"});
        if (!holds) ++misses_;
        return holds;
    }
    // A figure that should equal goal, within tolerance either way.
    bool addNear(const std::string &figure, double value, double goal, double tolerance, const char *format) {
        const bool holds = value >= goal - tolerance && value <= goal + tolerance;
        // The goal with its tolerance: "25.00 +- 0.25".
        rows_.push_back({figure, Format(format, value), Format(format, goal) + " +- " + Format(format, tolerance),
                         holds ? "holds" : "MISSES"});
        if (!holds) ++misses_;
        return holds;
    }
    // A figure this build or run could not measure: reported, counted as a miss.
    void notMeasured(const std::string &figure, const std::string &why) {
        rows_.push_back({figure, "-", "-", "NOT MEASURED: " + why});
        ++misses_;
    }

    int misses() const { return misses_; }

    void print(const char *title) const {
        size_t width = 6;
        for (const Row &r : rows_) width = r.figure.size() > width ? r.figure.size() : width;
        printf("\n%s\n", title);
        printf("  %-*s %14s %14s  %s\n", static_cast<int>(width), "figure", "measured", "goal", "");
        for (const Row &r : rows_)
            printf("  %-*s %14s %14s  %s\n", static_cast<int>(width), r.figure.c_str(), r.value.c_str(), r.goal.c_str(),
                   r.verdict.c_str());
    }

private:
    struct Row {
        std::string figure, value, goal, verdict;
    };
    static std::string Format(const char *format, double v) {
        char text[64];
        snprintf(text, sizeof text, format, v);
        return text;
    }
    std::vector<Row> rows_;
    int misses_ = 0;
};

#endif
