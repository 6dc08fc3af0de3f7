// Reading what the stand-in core recorded (tests/core/standin_core.cpp).
#pragma once

#include <string>
#include <vector>

namespace qorl_test {

// The lines of qorlcore-record.txt in the stand-in's folder; none if the
// core was never loaded.
std::vector<std::string> read_standin_record(const std::string &core_dir);

// Every text the core returned was given back exactly once, nothing else was
// given back, no two calls ran at once, and every call came from the thread
// that loaded the library (its "attach thread=" value, returned).
std::string expect_core_contract(const std::vector<std::string> &record);

// Lowercase hex of the bytes, as the record and the test parent write them.
std::string to_hex(const std::string &bytes);

}  // namespace qorl_test
