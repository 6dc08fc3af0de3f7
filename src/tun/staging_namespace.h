// "qorl-tun": the private namespace that holds the tunnel workers' run mutex
// (run_mutex.h) and their staging claims (staging_claim.h). Its boundary
// holds the Administrators SID, so only a process running elevated as an
// administrator can create it, and its DACL lets only LocalSystem and
// Administrators open it: no standard user's object can take a name in it.
// A namespace of this alias that is already there was therefore made by
// another worker (or another elevated administrator) and is shared; one
// made with another boundary is another namespace and never meets this one.
#pragma once

#include <windows.h>

namespace qorl {

// Every name in the namespace is the alias, a backslash and the object's name.
inline constexpr wchar_t STAGING_NAMESPACE_ALIAS[] = L"qorl-tun";
inline constexpr wchar_t RUN_MUTEX_NAME[] = L"qorl-tun\\qorl-tun-run";
inline constexpr wchar_t STAGING_CLAIM_NAME_PREFIX[] = L"qorl-tun\\qorl-geo-";

// Creates the namespace, or opens the one another run made. False, with
// staging_namespace null, when neither works: an unelevated token, or a
// namespace of this boundary whose DACL shuts this worker out, which only an
// administrator can have made and is a fault.
bool open_staging_namespace(HANDLE &staging_namespace);

// Closes this run's handle, if any; the namespace lives on while other runs
// hold theirs.
void close_staging_namespace(HANDLE &staging_namespace);

}  // namespace qorl
