// Rows of parameterised tests. A case table's row type derives from
// zvtest::NamedCase, whose first field is the row's name: GoogleTest prints
// that name for the row's parameter (never the row's bytes, which hold heap
// addresses) and zvtest::CaseName makes it the test's name.
//
//     struct SizeCase : zvtest::NamedCase<SizeCase> {
//         int size;
//     };
//     INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest, testing::Values(SizeCase{"empty", 0}, SizeCase{"one", 1}),
//                              zvtest::CaseName());
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace zvtest {

template <typename Case>
struct NamedCase {
    // A row's leading name initialises this base as a whole (no braces of
    // its own around it in the row).
    NamedCase() = default;
    NamedCase(const char* row_name) : name(row_name) {}
    NamedCase(std::string row_name) : name(std::move(row_name)) {}

    std::string name;

    // Found by argument-dependent lookup for every row type derived from here.
    friend void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }
};

// The test name of a row: its name, with every character GoogleTest does not
// accept in a test name written as '_'.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.name;
        for (char& c : name) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            if (!ok) c = '_';
        }
        return name.empty() ? std::to_string(info.index) : name;
    }
};

}  // namespace zvtest
