#include "standin_record.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "wine_harness.h"

namespace qorl_test {

std::vector<std::string> read_standin_record(const std::string &core_dir) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(core_dir + "/qorlcore-record.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string expect_core_contract(const std::vector<std::string> &record) {
    std::set<std::string> outstanding;
    std::string loader_thread;
    for (const std::string &line : record) {
        if (line.rfind("attach thread=", 0) == 0) loader_thread = line.substr(14);
        if (line.rfind("ret ", 0) == 0) outstanding.insert(line.substr(4));
        if (line.rfind("free ", 0) == 0) {
            EXPECT_EQ(outstanding.erase(line.substr(5)), 1u) << line;
        }
        EXPECT_NE(line.rfind("free-unknown", 0), 0u) << "a text given back twice, or a foreign one";
        EXPECT_NE(line, "free-null");
        EXPECT_NE(line.rfind("overlap", 0), 0u) << "two core calls at once";
        if (line.rfind("call ", 0) == 0) {
            EXPECT_NE(line.find(" thread=" + loader_thread + " "), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(outstanding.empty()) << outstanding.size() << " texts never given back";
    return loader_thread;
}

std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace qorl_test
