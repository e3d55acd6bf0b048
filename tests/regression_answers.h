#pragma once

// Stored regression answers: named field arrays and integer counters of a few
// representative calls, kept in a text file ("case NAME", then
// "field NAME COUNT" or "counts COUNT" followed by COUNT values, one per line)
// and compared with a tolerance relative to each field's own scale and
// counters exactly. A test binary that uses them rewrites its file when run
// with --regenerate (only after a deliberate change of the numerics).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace regression {

// What one call returned: named field arrays and its counters.
struct Answer {
    std::map<std::string, std::vector<double>> fields;
    std::vector<int64_t> counts;
};

struct Case {
    const char* name;
    std::function<Answer()> run;
};

inline std::map<std::string, Answer> read_answers(const char* path) {
    std::map<std::string, Answer> all;
    std::ifstream in(path);
    std::string word, current;
    while (in >> word) {
        if (word == "case") {
            in >> current;
            all[current];
        } else if (word == "field") {
            std::string name;
            size_t count = 0;
            in >> name >> count;
            std::vector<double>& v = all[current].fields[name];
            v.resize(count);
            for (double& x : v) {
                std::string text;
                in >> text;
                x = std::strtod(text.c_str(), nullptr);
            }
        } else if (word == "counts") {
            size_t count = 0;
            in >> count;
            std::vector<int64_t>& v = all[current].counts;
            v.resize(count);
            for (int64_t& x : v) in >> x;
        }
    }
    return all;
}

inline bool write_answers(const char* path, const std::vector<Case>& table) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    for (const Case& c : table) {
        const Answer a = c.run();
        std::fprintf(f, "case %s\n", c.name);
        for (const auto& [name, values] : a.fields) {
            std::fprintf(f, "field %s %zu\n", name.c_str(), values.size());
            for (double x : values) std::fprintf(f, "%.17g\n", x);
        }
        std::fprintf(f, "counts %zu\n", a.counts.size());
        for (int64_t x : a.counts) std::fprintf(f, "%lld\n", static_cast<long long>(x));
    }
    return std::fclose(f) == 0;
}

// Counters exactly; each field within `tolerance` times the largest magnitude
// of the stored field (a field stored as zero throughout must stay zero, and
// NaN anywhere fails).
inline void expect_matches(const char* name, const Answer& got, const Answer& want,
                           double tolerance) {
    EXPECT_EQ(got.counts, want.counts) << "counters of " << name;
    ASSERT_EQ(got.fields.size(), want.fields.size());
    for (const auto& [field, expected] : want.fields) {
        const auto g = got.fields.find(field);
        ASSERT_NE(g, got.fields.end()) << field;
        const std::vector<double>& actual = g->second;
        ASSERT_EQ(actual.size(), expected.size()) << field;
        double scale = 0.0;
        for (double x : expected) scale = std::fmax(scale, std::fabs(x));
        const double bound = tolerance * scale;
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const double e = std::fabs(actual[i] - expected[i]);
            if (std::isnan(e) || e > worst) {
                worst = e;
                at = i;
                if (std::isnan(e)) break;
            }
        }
        EXPECT_TRUE(worst <= bound) << name << " field " << field << ": node " << at
                                    << " differs by " << worst << " (bound " << bound
                                    << "), got " << actual[at] << " want " << expected[at];
    }
}

// main() of a regression-answer binary: --regenerate rewrites the file.
inline int run_main(int argc, char** argv, const char* path,
                    const std::function<std::vector<Case>()>& table) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--regenerate") {
            if (!write_answers(path, table())) {
                std::fprintf(stderr, "cannot write %s\n", path);
                return 1;
            }
            std::printf("wrote %s\n", path);
            return 0;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace regression
