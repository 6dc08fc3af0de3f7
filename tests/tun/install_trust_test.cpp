// The owner and ACE rule on real security descriptors, made from SDDL text
// or built ACE by ACE, through the real SID and ACL functions.
#include "tun/install_trust.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "sddl_judge.h"

namespace {

const std::wstring TRUSTED_INSTALLER =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// C:\Program Files as Windows 10 and 11 install it.
const std::wstring PROGRAM_FILES_SDDL =
    L"O:" + TRUSTED_INSTALLER + L"D:PAI(A;;FA;;;" + TRUSTED_INSTALLER + L")(A;CIIO;GA;;;" +
    TRUSTED_INSTALLER +
    L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)"
    L"(A;OICIIO;GXGR;;;AC)(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";

// Trusted principals with full control; cases add or change entries.
const std::wstring TRUSTED_ENTRIES = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct SddlCase {
    const char *name;
    std::wstring sddl;
    bool trusted;
};

void PrintTo(const SddlCase &c, std::ostream *out) { *out << c.name; }

bool is_trusted_sddl(const std::wstring &sddl) {
    return qorl_test::judge_sddl(sddl).problem == qorl::TrustProblem::none;
}

class SddlTest : public ::testing::TestWithParam<SddlCase> {};

TEST_P(SddlTest, JudgesOwnerAndEveryAce) {
    EXPECT_EQ(is_trusted_sddl(GetParam().sddl), GetParam().trusted) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, SddlTest,
    ::testing::Values(
        SddlCase{"windows_program_files", PROGRAM_FILES_SDDL, true},
        // C:\ProgramData lets Users create files and folders.
        SddlCase{"programdata_style",
                 L"O:SYD:PAI(A;OICIIO;GA;;;CO)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;SY)"
                 L"(A;OICIIO;GA;;;BA)(A;;0x1301bf;;;BA)(A;OICIIO;GXGR;;;BU)"
                 L"(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
                 false},
        SddlCase{"program_files_owned_by_user",
                 L"O:S-1-5-21-1004336348-1177238915-682003330-1001" +
                     PROGRAM_FILES_SDDL.substr(PROGRAM_FILES_SDDL.find(L"D:")),
                 false},
        SddlCase{"program_files_owned_by_local_administrator_account",
                 L"O:S-1-5-21-1004336348-1177238915-682003330-500" +
                     PROGRAM_FILES_SDDL.substr(PROGRAM_FILES_SDDL.find(L"D:")),
                 false},
        // Wine's view of a mode 755 file, before any substitution.
        SddlCase{"wine_default_file",
                 L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)"
                 L"(A;OICI;0x1200a9;;;WD)",
                 false},
        SddlCase{"wine_default_file_with_administrators",
                 L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)", true},
        SddlCase{"wine_world_writable_file",
                 L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301ff;;;WD)", false},
        SddlCase{"users_read_and_execute", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;;0x1200a9;;;BU)",
                 true},
        SddlCase{"users_append_data_only", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;;0x4;;;BU)", false},
        SddlCase{"everyone_denied_everything", L"O:BAD:(D;;FA;;;WD)" + TRUSTED_ENTRIES, true},
        SddlCase{"everyone_denied_inherit_only", L"O:BAD:(D;OICIIO;GA;;;WD)" + TRUSTED_ENTRIES,
                 true},
        SddlCase{"creator_owner_inherit_only_all",
                 L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICIIO;GA;;;CO)", true},
        SddlCase{"creator_owner_effective_all", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICI;GA;;;CO)",
                 false},
        SddlCase{"creator_owner_inherit_only_write",
                 L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICIIO;GW;;;CO)", true},
        SddlCase{"users_inherit_only_write", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICIIO;GW;;;BU)",
                 false},
        SddlCase{"users_inherit_only_all", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICIIO;GA;;;BU)",
                 false},
        SddlCase{"creator_group_inherit_only_all",
                 L"O:BAD:" + TRUSTED_ENTRIES + L"(A;OICIIO;GA;;;CG)", false},
        SddlCase{"trusted_installer_full_control",
                 L"O:" + TRUSTED_INSTALLER + L"D:(A;;FA;;;" + TRUSTED_INSTALLER + L")", true},
        SddlCase{"authenticated_users_modify", L"O:BAD:" + TRUSTED_ENTRIES + L"(A;;0x1301bf;;;AU)",
                 false},
        SddlCase{"empty_dacl", L"O:BAD:", true},
        // Wine reads "D:NO_ACCESS_CONTROL" as an empty DACL, so the null DACL
        // is the absent one here.
        SddlCase{"no_dacl", L"O:BA", false},
        SddlCase{"no_owner", L"D:" + TRUSTED_ENTRIES, false},
        // The bad entry last: every ACE is judged, not only the first ones.
        SddlCase{"bad_entry_last",
                 L"O:SYD:" + TRUSTED_ENTRIES + L"(A;;0x1200a9;;;BU)(A;;0x40000000;;;WD)", false}));

std::wstring hex_mask(DWORD mask) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%lx", static_cast<unsigned long>(mask));
    return text;
}

// Each right of TRUST_WRITE_MASK alone makes an entry for Users unacceptable;
// each right outside it alone does not.
TEST(AceMask, EveryModifyingRightIsRefused) {
    const DWORD modifying[] = {0x2, 0x4, 0x10, 0x40, 0x100, 0x10000, 0x40000, 0x80000,
                               0x10000000, 0x40000000};
    const DWORD harmless[] = {0x1, 0x8, 0x20, 0x80, 0x20000, 0x100000, 0x80000000, 0x20000000,
                              0x02000000, 0x01000000};
    for (DWORD mask : modifying) {
        EXPECT_FALSE(is_trusted_sddl(L"O:BAD:" + TRUSTED_ENTRIES + L"(A;;" + hex_mask(mask) +
                                     L";;;BU)"))
            << std::hex << mask;
    }
    for (DWORD mask : harmless) {
        EXPECT_TRUE(is_trusted_sddl(L"O:BAD:" + TRUSTED_ENTRIES + L"(A;;" + hex_mask(mask) +
                                    L";;;BU)"))
            << std::hex << mask;
    }
}

struct OwnerCase {
    const wchar_t *sid;
    bool trusted;
};

TEST(TrustedOwner, IsExactlyTheThreePrincipals) {
    const OwnerCase cases[] = {
        {L"S-1-5-32-544", true},
        {L"S-1-5-18", true},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631", false},
        {L"S-1-5-32-545", false},   // Users
        {L"S-1-5-11", false},       // Authenticated Users
        {L"S-1-1-0", false},        // Everyone
        {L"S-1-3-0", false},        // CREATOR OWNER
        {L"S-1-5-19", false},       // LocalService
        {L"S-1-5-20", false},       // NetworkService
        {L"S-1-5-32-549", false},   // Server Operators
        {L"S-1-5-21-0-0-0-1000", false},
        {L"S-1-5-21-1004336348-1177238915-682003330-500", false},
    };
    for (const OwnerCase &c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
        EXPECT_EQ(qorl::is_trusted_owner(sid), c.trusted) << std::string(c.sid, c.sid + wcslen(c.sid));
        LocalFree(sid);
    }
}

// ACE types that SDDL cannot always express, written ACE by ACE: only the two
// plain types are judged by trustee and mask; every other type is refused,
// even one that grants nothing but reading.
std::vector<BYTE> acl_with_ace(BYTE type, BYTE flags, DWORD mask, const wchar_t *trustee) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(trustee, &sid));
    const DWORD sid_size = GetLengthSid(sid);
    const DWORD ace_size = sizeof(ACE_HEADER) + sizeof(DWORD) + sid_size;
    std::vector<BYTE> buffer(sizeof(ACL) + ace_size + 16);
    ACL *acl = reinterpret_cast<ACL *>(buffer.data());
    EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION_DS));
    BYTE *ace = buffer.data() + sizeof(ACL);
    ACE_HEADER header{type, flags, static_cast<WORD>(ace_size)};
    memcpy(ace, &header, sizeof header);
    memcpy(ace + sizeof header, &mask, sizeof mask);
    CopySid(sid_size, ace + sizeof header + sizeof mask, sid);
    acl->AceCount = 1;
    LocalFree(sid);
    return buffer;
}

TEST(AceType, OnlyPlainAllowAndDenyAreJudged) {
    struct TypeCase {
        BYTE type;
        bool trusted;
    };
    const TypeCase cases[] = {
        {ACCESS_ALLOWED_ACE_TYPE, true},
        {ACCESS_DENIED_ACE_TYPE, true},
        {SYSTEM_AUDIT_ACE_TYPE, false},
        {ACCESS_ALLOWED_COMPOUND_ACE_TYPE, false},
        {ACCESS_ALLOWED_OBJECT_ACE_TYPE, false},
        {ACCESS_DENIED_OBJECT_ACE_TYPE, false},
        {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, false},
        {ACCESS_DENIED_CALLBACK_ACE_TYPE, false},
        {ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, false},
        {ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE, false},
        {SYSTEM_MANDATORY_LABEL_ACE_TYPE, false},
        {0x15, false},
    };
    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
    for (const TypeCase &c : cases) {
        // Users, reading only.
        std::vector<BYTE> acl = acl_with_ace(c.type, 0, 0x1200a9, L"S-1-5-32-545");
        EXPECT_EQ(qorl::is_trusted_security(administrators, reinterpret_cast<ACL *>(acl.data())),
                  c.trusted)
            << int(c.type);
    }
    LocalFree(administrators);
}

}  // namespace
