// The install trust rule over a security descriptor made from SDDL text,
// through the real SID and ACL functions. A text that does not convert
// fails the test and reads as a failed call.
#pragma once

#include "tun/install_trust.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace qorl_test {

inline qorl::TrustFinding judge_sddl(const std::wstring &sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        ADD_FAILURE() << "SDDL not converted, error " << GetLastError();
        qorl::TrustFinding failed = {};
        failed.problem = qorl::TrustProblem::call_failed;
        return failed;
    }
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    BOOL dacl_present = FALSE;
    PACL dacl = nullptr;
    BOOL dacl_defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &dacl_present, &dacl, &dacl_defaulted));
    const qorl::TrustFinding finding = qorl::judge_security(owner, dacl_present ? dacl : nullptr);
    LocalFree(descriptor);
    return finding;
}

}  // namespace qorl_test
