/*
 * Turns the verdict on one path into the words that are printed for it. text_line and json_line
 * both take their wording from reason_text, so the sentence after the path and the JSON "reason"
 * are the same. The tables only add names to numbers: a reparse tag or ACE type without a row is
 * still reported by its value. No state is kept between calls, and account names are looked up
 * anew for each message that needs one.
 */
#include "finding_text.h"

#include <sddl.h>

#include <cstdio>

#include "json_text.h"
#include "utf8_text.h"

namespace qorl {

namespace {

struct NamedValue {
    DWORD value;
    const char *name;
};

// The rights of TRUST_WRITE_MASK, with their file and directory names.
struct ModifyingRight {
    DWORD bit;
    const char *file_name;
    const char *directory_name;
};

// Some bits mean different things on a file and on a directory, hence the two columns. The order
// of the rows is the order of the names in the message.
constexpr ModifyingRight MODIFYING_RIGHTS[] = {
    {0x00000002, "FILE_WRITE_DATA", "FILE_ADD_FILE"},
    {0x00000004, "FILE_APPEND_DATA", "FILE_ADD_SUBDIRECTORY"},
    {0x00000010, "FILE_WRITE_EA", "FILE_WRITE_EA"},
    {0x00000040, "FILE_DELETE_CHILD", "FILE_DELETE_CHILD"},
    {0x00000100, "FILE_WRITE_ATTRIBUTES", "FILE_WRITE_ATTRIBUTES"},
    {0x00010000, "DELETE", "DELETE"},
    {0x00040000, "WRITE_DAC", "WRITE_DAC"},
    {0x00080000, "WRITE_OWNER", "WRITE_OWNER"},
    {0x10000000, "GENERIC_ALL", "GENERIC_ALL"},
    {0x40000000, "GENERIC_WRITE", "GENERIC_WRITE"},
};

constexpr NamedValue REPARSE_TAGS[] = {
    {0xA0000003, "mount point or junction"},
    {0xA000000C, "symbolic link"},
    {0x80000013, "deduplicated file"},
    {0x80000017, "compressed file"},
    {0x8000001B, "app execution alias"},
    {0x80000023, "Unix domain socket"},
};

// The plain allowing and denying types have no row, because the message that uses this table says
// those are the ones judged.
constexpr NamedValue ACE_TYPES[] = {
    {ACCESS_ALLOWED_COMPOUND_ACE_TYPE, "ACCESS_ALLOWED_COMPOUND_ACE"},
    {ACCESS_ALLOWED_OBJECT_ACE_TYPE, "ACCESS_ALLOWED_OBJECT_ACE"},
    {ACCESS_DENIED_OBJECT_ACE_TYPE, "ACCESS_DENIED_OBJECT_ACE"},
    {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, "ACCESS_ALLOWED_CALLBACK_ACE"},
    {ACCESS_DENIED_CALLBACK_ACE_TYPE, "ACCESS_DENIED_CALLBACK_ACE"},
    {ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, "ACCESS_ALLOWED_CALLBACK_OBJECT_ACE"},
    {ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE, "ACCESS_DENIED_CALLBACK_OBJECT_ACE"},
    {SYSTEM_AUDIT_ACE_TYPE, "SYSTEM_AUDIT_ACE"},
    {SYSTEM_MANDATORY_LABEL_ACE_TYPE, "SYSTEM_MANDATORY_LABEL_ACE"},
};

// N is deduced from the array, so a table can grow without a separate count to keep in step. Null
// means no row matched, and callers must test for it.
template <std::size_t N>
const char *name_of(DWORD value, const NamedValue (&table)[N]) {
    for (const NamedValue &entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

std::string hex(DWORD value) {
    // The longest result takes 11 bytes: "0x", eight digits and the terminating null.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string decimal(DWORD value) { return std::to_string(static_cast<unsigned long>(value)); }

// The functions take a writable SID but do not write it.
PSID finding_sid(const TrustFinding &finding) { return const_cast<BYTE *>(finding.sid); }

// S-1-... form; empty if the conversion fails.
std::string sid_string(const TrustFinding &finding) {
    wchar_t *text = nullptr;
    // On success the system allocates the buffer, which must go back through LocalFree once its
    // text has been copied.
    if (!ConvertSidToStringSidW(finding_sid(finding), &text)) return {};
    std::string result = utf8_text(text);
    LocalFree(text);
    return result;
}

// DOMAIN\name, or name alone; empty when the SID cannot be looked up.
std::string account_name(const TrustFinding &finding) {
    wchar_t name[256];
    wchar_t domain[256];
    // Both lengths go in as buffer sizes in characters, including the terminating null. A name
    // that does not fit makes the lookup fail, and the message then shows the SID alone.
    DWORD name_length = 256;
    DWORD domain_length = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, finding_sid(finding), name, &name_length, domain,
                           &domain_length, &use))
        return {};
    const std::string account = utf8_text(name);
    // Some well-known accounts, such as Everyone, have no domain; without this test they would
    // start with a backslash.
    if (domain[0] == 0) return account;
    return utf8_text(domain) + "\\" + account;
}

// "S-1-1-0 (Everyone)", or the SID alone.
std::string named_sid(const TrustFinding &finding) {
    std::string text = sid_string(finding);
    // The account lookup works from the binary SID, so a name may still follow these words.
    if (text.empty()) text = "a SID that cannot be shown";
    const std::string account = account_name(finding);
    if (!account.empty()) text += " (" + account + ")";
    return text;
}

// Tests each row's bit against the mask and joins the names that match. Rights 0x001301BF on a
// file give FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_WRITE_ATTRIBUTES and DELETE;
// the reading bits have no row and are passed over.
std::string modifying_right_names(DWORD rights, PathKind kind) {
    std::string names;
    for (const ModifyingRight &right : MODIFYING_RIGHTS) {
        if ((rights & right.bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += kind == PathKind::directory ? right.directory_name : right.file_name;
    }
    return names;
}

constexpr char TRUSTED_NAMES[] = "Administrators, SYSTEM or TrustedInstaller";

}  // namespace

// json_line puts these names between quotes without escaping, so they must stay free of quotes,
// backslashes and control characters. A value outside the enumerators falls through to "unknown".
const char *problem_name(TrustProblem problem) {
    switch (problem) {
    case TrustProblem::none: return nullptr;
    case TrustProblem::missing: return "missing";
    case TrustProblem::not_a_directory: return "not-a-directory";
    case TrustProblem::not_a_file: return "not-a-file";
    case TrustProblem::reparse_point: return "reparse-point";
    case TrustProblem::untrusted_owner: return "untrusted-owner";
    case TrustProblem::no_dacl: return "no-dacl";
    case TrustProblem::writable: return "writable";
    case TrustProblem::unjudged_ace: return "unsupported-ace";
    case TrustProblem::call_failed: return "call-failed";
    case TrustProblem::too_long: return "too-long";
    }
    return "unknown";
}

std::string reason_text(const PathReport &report) {
    const TrustFinding &finding = report.finding;
    switch (finding.problem) {
    case TrustProblem::none: return "passes";
    case TrustProblem::missing: return "missing";
    case TrustProblem::not_a_directory: return "not a directory";
    case TrustProblem::not_a_file: return "a directory where a file belongs";
    case TrustProblem::reparse_point: {
        // Without this test the message would show a tag that was never read.
        if (!report.tag_known) return "a reparse point (its tag could not be read)";
        std::string text = "a reparse point with tag " + hex(report.tag);
        if (const char *name = name_of(report.tag, REPARSE_TAGS))
            text += std::string(" (") + name + ")";
        return text;
    }
    case TrustProblem::untrusted_owner:
        // Here a missing SID means that there is no owner, while for a writable path it only means
        // that the trustee cannot be named.
        if (!finding.has_sid) return "has no owner";
        return "owned by " + named_sid(finding) + ", not by " + TRUSTED_NAMES;
    case TrustProblem::no_dacl: return "has no DACL, which grants everyone every right";
    case TrustProblem::writable: {
        const std::string trustee =
            finding.has_sid ? named_sid(finding) : std::string("a SID that cannot be shown");
        // The hex value is the whole mask of the finding, including rights that do no harm; the
        // names after it are only those that can modify the path.
        return "an ACE allows " + trustee + " the rights " + hex(finding.rights) + ", of which " +
               modifying_right_names(finding.rights, report.kind) +
               " can modify it; only " + TRUSTED_NAMES + " may have those";
    }
    case TrustProblem::unjudged_ace: {
        std::string text = "has an ACE of type " + decimal(finding.ace_type);
        if (const char *name = name_of(finding.ace_type, ACE_TYPES))
            text += std::string(" (") + name + ")";
        return text + ", which is not accepted: only plain allowing and denying ACEs are judged";
    }
    case TrustProblem::call_failed:
        // Building a std::string from a null pointer is undefined, so a finding that names no call
        // gets a general word.
        return std::string(finding.failed_call ? finding.failed_call : "a call") +
               " failed with error " + decimal(finding.win_error);
    case TrustProblem::too_long:
        // One less than the capacity, which leaves room for the terminating null.
        return "the path needs more than " + decimal(TUNNEL_PATH_CAPACITY - 1) + " characters";
    }
    return "unknown";
}

std::string text_line(const PathReport &report) { return report.path + ": " + reason_text(report); }

std::string json_line(const PathReport &report) {
    const TrustFinding &finding = report.finding;
    // json_string supplies the quotes around its value, so none are added here.
    std::string line = "{\"path\":" + json_string(report.path);
    // This return must come before problem_name is used, which gives null for a path that passes.
    if (finding.problem == TrustProblem::none) return line + ",\"passed\":true}";
    line += ",\"passed\":false,\"problem\":\"" + std::string(problem_name(finding.problem)) +
            "\",\"reason\":" + json_string(reason_text(report));
    const bool names_sid = finding.has_sid && (finding.problem == TrustProblem::untrusted_owner ||
                                               finding.problem == TrustProblem::writable);
    if (names_sid) {
        // If the conversion fails the field is left out rather than sent empty; "reason" still
        // says that the SID cannot be shown.
        const std::string sid = sid_string(finding);
        if (!sid.empty()) line += ",\"sid\":" + json_string(sid);
    }
    // JSON has no hex numbers, so masks and tags are written in decimal here: 0x00010000 in
    // "reason" is 65536 in "rights".
    if (finding.problem == TrustProblem::writable) line += ",\"rights\":" + decimal(finding.rights);
    if (finding.problem == TrustProblem::reparse_point && report.tag_known)
        line += ",\"tag\":" + decimal(report.tag);
    if (finding.problem == TrustProblem::unjudged_ace)
        line += ",\"aceType\":" + decimal(finding.ace_type);
    if (finding.problem == TrustProblem::call_failed)
        line += ",\"winError\":" + decimal(finding.win_error);
    return line + "}";
}

}  // namespace qorl
