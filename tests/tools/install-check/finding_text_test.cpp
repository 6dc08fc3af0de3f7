// What qorl-install-check says about a path, from the finding of the real
// owner and ACE rule over security descriptors made from SDDL text: the
// owner and no-DACL kinds, which Wine's own files never show, among them.
#include "finding_text.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "sddl_judge.h"
#include "utf8_text.h"

namespace {

using qorl::PathKind;
using qorl::PathReport;
using qorl::TrustProblem;

constexpr char PATH[] = "C:\\Program Files\\QORL";

PathReport report_for_sddl(const wchar_t *sddl, PathKind kind) {
    PathReport report = {};
    report.path = PATH;
    report.kind = kind;
    report.finding = qorl_test::judge_sddl(sddl);
    return report;
}

struct SddlCase {
    const char *name;
    const wchar_t *sddl;
    PathKind kind;
    const char *text;   // the whole line
    const char *json;   // the whole object
};

void PrintTo(const SddlCase &c, std::ostream *out) { *out << c.name; }

class SddlReport : public ::testing::TestWithParam<SddlCase> {};

TEST_P(SddlReport, NamesTheFirstReason) {
    const PathReport report = report_for_sddl(GetParam().sddl, GetParam().kind);
    EXPECT_EQ(qorl::text_line(report), GetParam().text);
    EXPECT_EQ(qorl::json_line(report), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, SddlReport,
    ::testing::Values(
        SddlCase{"trusted", L"O:BAD:(A;OICI;FA;;;SY)(A;;0x1200a9;;;BU)", PathKind::directory,
                 "C:\\Program Files\\QORL: passes",
                 R"({"path":"C:\\Program Files\\QORL","passed":true})"},
        SddlCase{"owned_by_users", L"O:BUD:(A;;FA;;;SY)", PathKind::directory,
                 "C:\\Program Files\\QORL: owned by S-1-5-32-545 (BUILTIN\\Users), not by "
                 "Administrators, SYSTEM or TrustedInstaller",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"untrusted-owner",)"
                 R"("reason":"owned by S-1-5-32-545 (BUILTIN\\Users), not by Administrators, )"
                 R"(SYSTEM or TrustedInstaller","sid":"S-1-5-32-545"})"},
        // An account that cannot be looked up is named by its SID alone.
        SddlCase{"owned_by_unknown_account", L"O:S-1-5-21-1-2-3-1001D:", PathKind::file,
                 "C:\\Program Files\\QORL: owned by S-1-5-21-1-2-3-1001, not by "
                 "Administrators, SYSTEM or TrustedInstaller",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"untrusted-owner",)"
                 R"("reason":"owned by S-1-5-21-1-2-3-1001, not by Administrators, SYSTEM or )"
                 R"(TrustedInstaller","sid":"S-1-5-21-1-2-3-1001"})"},
        SddlCase{"no_owner", L"D:(A;;FA;;;SY)", PathKind::directory,
                 "C:\\Program Files\\QORL: has no owner",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"untrusted-owner",)"
                 R"("reason":"has no owner"})"},
        SddlCase{"no_dacl", L"O:BA", PathKind::directory,
                 "C:\\Program Files\\QORL: has no DACL, which grants everyone every right",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"no-dacl",)"
                 R"("reason":"has no DACL, which grants everyone every right"})"},
        // Wine's view of chmod o+w on a file.
        SddlCase{"everyone_may_write_file", L"O:BAD:(A;;FA;;;SY)(A;;0x1301ff;;;WD)",
                 PathKind::file,
                 "C:\\Program Files\\QORL: an ACE allows S-1-1-0 (Everyone) the rights "
                 "0x001301FF, of which FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, "
                 "FILE_DELETE_CHILD, FILE_WRITE_ATTRIBUTES, DELETE can modify it; only "
                 "Administrators, SYSTEM or TrustedInstaller may have those",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"writable",)"
                 R"("reason":"an ACE allows S-1-1-0 (Everyone) the rights 0x001301FF, of which )"
                 R"(FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD, )"
                 R"(FILE_WRITE_ATTRIBUTES, DELETE can modify it; only Administrators, SYSTEM )"
                 R"(or TrustedInstaller may have those","sid":"S-1-1-0","rights":1245695})"},
        // The first refused ACE is named, with the directory meaning of its rights.
        SddlCase{"users_may_add_subdirectories",
                 L"O:BAD:(A;;FA;;;SY)(A;CI;0x4;;;BU)(A;;GA;;;WD)", PathKind::directory,
                 "C:\\Program Files\\QORL: an ACE allows S-1-5-32-545 (BUILTIN\\Users) the "
                 "rights 0x00000004, of which FILE_ADD_SUBDIRECTORY can modify it; only "
                 "Administrators, SYSTEM or TrustedInstaller may have those",
                 R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"writable",)"
                 R"("reason":"an ACE allows S-1-5-32-545 (BUILTIN\\Users) the rights )"
                 R"(0x00000004, of which FILE_ADD_SUBDIRECTORY can modify it; only )"
                 R"(Administrators, SYSTEM or TrustedInstaller may have those",)"
                 R"("sid":"S-1-5-32-545","rights":4})"}),
    [](const auto &info) { return std::string(info.param.name); });

// Findings that no descriptor gives: from the attributes, the calls and the
// layout. The fields of each kind, and none of another.
struct FindingCase {
    TrustProblem problem;
    BYTE ace_type;
    bool tag_known;
    DWORD tag;
    const char *reason;
    const char *fields;   // what follows the reason in the JSON object
};

TEST(FindingReport, EachKindHasItsReasonAndFields) {
    const FindingCase cases[] = {
        {TrustProblem::missing, 0, false, 0, "missing", ""},
        {TrustProblem::not_a_directory, 0, false, 0, "not a directory", ""},
        {TrustProblem::not_a_file, 0, false, 0, "a directory where a file belongs", ""},
        {TrustProblem::reparse_point, 0, true, 0xA000000C,
         "a reparse point with tag 0xA000000C (symbolic link)", R"(,"tag":2684354572)"},
        {TrustProblem::reparse_point, 0, true, 0x80000017,
         "a reparse point with tag 0x80000017 (compressed file)", R"(,"tag":2147483671)"},
        {TrustProblem::reparse_point, 0, false, 0, "a reparse point (its tag could not be read)",
         ""},
        {TrustProblem::too_long, 0, false, 0, "the path needs more than 259 characters", ""},
        // Wine's SDDL has no object ACEs; the rule's refusal of the type is
        // in the install trust tests.
        {TrustProblem::unjudged_ace, ACCESS_ALLOWED_OBJECT_ACE_TYPE, false, 0,
         "has an ACE of type 5 (ACCESS_ALLOWED_OBJECT_ACE), which is not accepted: only plain "
         "allowing and denying ACEs are judged",
         R"(,"aceType":5)"},
    };
    for (const FindingCase &c : cases) {
        PathReport report = {};
        report.path = PATH;
        report.kind = PathKind::directory;
        report.finding.problem = c.problem;
        report.finding.ace_type = c.ace_type;
        report.tag_known = c.tag_known;
        report.tag = c.tag;
        EXPECT_EQ(qorl::text_line(report), std::string(PATH) + ": " + c.reason);
        EXPECT_EQ(qorl::json_line(report),
                  std::string(R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":")") +
                      qorl::problem_name(c.problem) + R"(","reason":")" + c.reason + "\"" +
                      c.fields + "}");
    }

    PathReport failed = {};
    failed.path = PATH;
    failed.finding.problem = TrustProblem::call_failed;
    failed.finding.failed_call = "GetNamedSecurityInfoW";
    failed.finding.win_error = ERROR_ACCESS_DENIED;
    EXPECT_EQ(qorl::json_line(failed),
              R"({"path":"C:\\Program Files\\QORL","passed":false,"problem":"call-failed",)"
              R"("reason":"GetNamedSecurityInfoW failed with error 5","winError":5})");
}

// Paths are UTF-16: surrogate pairs are kept, an unpaired surrogate becomes
// U+FFFD, and JSON escapes what it must.
TEST(FindingReport, PathIsValidUtf8Json) {
    const std::wstring path = {L'C', L':', L'\\', 0x00E9, 0xD83D, 0xDE00, L'"', 0xD800, L'x',
                               0xDC00, 0x0001};
    PathReport report = {};
    report.path = qorl::utf8_text(path);
    EXPECT_EQ(report.path, "C:\\\xC3\xA9\xF0\x9F\x98\x80\"\xEF\xBF\xBDx\xEF\xBF\xBD\x01");
    EXPECT_EQ(qorl::json_line(report),
              "{\"path\":\"C:\\\\\xC3\xA9\xF0\x9F\x98\x80\\\"\xEF\xBF\xBDx\xEF\xBF\xBD\\u0001\","
              "\"passed\":true}");
    EXPECT_EQ(qorl::utf8_text(std::wstring(1, wchar_t(0xDBFF))), "\xEF\xBF\xBD");
}

}  // namespace
