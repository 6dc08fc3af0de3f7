// The owner and DACL that the MSI's lock table, the NSIS include and the
// application's own WiX source set, judged by the worker's own trust rule.
#include "owner_dacl.h"
#include "tun/install_trust.h"

#include <sddl.h>

#include <gtest/gtest.h>

namespace {

struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

// Fails the test unless the text converts and has an owner and a DACL.
Descriptor parse(const wchar_t *sddl) {
    Descriptor d;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &d.sd, nullptr)) {
        ADD_FAILURE() << "SDDL not converted, error " << GetLastError();
        return d;
    }
    BOOL defaulted = FALSE, present = FALSE;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorOwner(d.sd, &d.owner, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(d.sd, &present, &d.dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_TRUE(GetSecurityDescriptorControl(d.sd, &d.control, &revision));
    return d;
}

// The allow entry for Users, or null.
const ACCESS_ALLOWED_ACE *users_entry(const ACL *dacl) {
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(const_cast<ACL *>(dacl), i, &ace)) return nullptr;
        auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            IsWellKnownSid(const_cast<DWORD *>(&allowed->SidStart), WinBuiltinUsersSid))
            return allowed;
    }
    return nullptr;
}

struct OwnerDaclCase {
    const char *name;
    const wchar_t *sddl;
    BYTE inheritance;   // the flags every entry carries
};

void PrintTo(const OwnerDaclCase &c, std::ostream *out) { *out << c.name; }

class OwnerDaclTest : public ::testing::TestWithParam<OwnerDaclCase> {};

TEST_P(OwnerDaclTest, IsTrustedProtectedAndLetsUsersRun) {
    Descriptor d = parse(GetParam().sddl);
    ASSERT_NE(d.sd, nullptr);
    EXPECT_TRUE(qorl::is_trusted_security(d.owner, d.dacl));
    EXPECT_TRUE(IsWellKnownSid(d.owner, WinBuiltinAdministratorsSid));
    // Protected: nothing of Program Files' entries comes in by inheritance.
    EXPECT_TRUE(d.control & SE_DACL_PROTECTED);
    ASSERT_NE(d.dacl, nullptr);
    EXPECT_EQ(d.dacl->AceCount, 3);
    for (DWORD i = 0; i < d.dacl->AceCount; ++i) {
        void *ace = nullptr;
        ASSERT_TRUE(GetAce(d.dacl, i, &ace));
        EXPECT_EQ(static_cast<ACE_HEADER *>(ace)->AceFlags, GetParam().inheritance) << "entry " << i;
    }
    // The unelevated application reads and starts the programs.
    const ACCESS_ALLOWED_ACE *users = users_entry(d.dacl);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->Mask, 0x1200a9u);
    LocalFree(d.sd);
}

INSTANTIATE_TEST_SUITE_P(
    Installer, OwnerDaclTest,
    ::testing::Values(
        // What the application's installer puts in a directory later inherits it.
        OwnerDaclCase{"directory", DIRECTORY_SDDL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
        OwnerDaclCase{"file", FILE_SDDL, 0}),
    [](const ::testing::TestParamInfo<OwnerDaclCase> &info) { return info.param.name; });

}  // namespace
