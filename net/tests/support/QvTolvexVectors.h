// The Tolvex codec vectors of data/tolvex/vectors.txt (shared with the server
// stand-in's tests), read once: name, outcome and bytes per line. The path
// comes from QV_TOLVEX_VECTORS. Any thread once loaded.
#pragma once

#include "QvTypes.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct QvTolvexVector {
    std::string name;
    std::string outcome;
    std::vector<u8> bytes;
};

inline std::vector<u8> QvTolvexFromHex(const std::string& hex)
{
    std::vector<u8> bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<u8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline const std::map<std::string, QvTolvexVector>& QvTolvexVectors()
{
    static const std::map<std::string, QvTolvexVector> vectors = [] {
        std::map<std::string, QvTolvexVector> read;
        std::ifstream file(QV_TOLVEX_VECTORS);
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            QvTolvexVector vector;
            fields >> vector.name >> vector.outcome;
            std::string rest;
            std::getline(fields, rest);
            vector.bytes = QvTolvexFromHex(rest);
            read[vector.name] = vector;
        }
        return read;
    }();
    return vectors;
}

// The bytes of one vector; empty when there is no such vector.
inline std::vector<u8> QvTolvexVectorBytes(const std::string& name)
{
    const auto found = QvTolvexVectors().find(name);
    return found != QvTolvexVectors().end() ? found->second.bytes : std::vector<u8>();
}
