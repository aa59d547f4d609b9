// For the simulated world's parameterised suites: a test name from a case's
// description, every character but letters and digits made '_'.
#pragma once

#include <cctype>
#include <string>

inline std::string SimCaseName(std::string description)
{
    for (char& c : description) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return description;
}
