// What qorl-install-check prints for one path of the install layout: a text
// line or a JSON object, both on one line.
#pragma once

#include <string>

#include "tun/install_trust.h"

namespace qorl {

struct PathReport {
    std::string path;      // UTF-8
    PathKind kind;
    TrustFinding finding;
    bool tag_known;        // reparse_point: whether the tag could be read
    DWORD tag;
};

// "missing", "writable" and the rest; null when the path passes.
const char *problem_name(TrustProblem problem);

// The reason in English, naming SIDs with their account names where these
// can be looked up.
std::string reason_text(const PathReport &report);

// "PATH: passes" or "PATH: REASON", without the line end.
std::string text_line(const PathReport &report);

// {"path":...,"passed":true} or with "problem", "reason" and the fields of
// the kind: "sid", "rights", "tag", "aceType", "winError".
std::string json_line(const PathReport &report);

}  // namespace qorl
