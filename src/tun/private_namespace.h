// The platform's private object namespaces, one call each for the staging
// namespace (staging_namespace.h). Its own library, so that the shipped
// worker and a test build can each link their own: Wine has none of these
// calls.
#pragma once

#include <windows.h>

namespace qorl {

// A new namespace of this alias whose boundary holds the one SID, which the
// caller's token must hold enabled; null with ERROR_ALREADY_EXISTS when one
// of that alias and boundary is there already. The boundary descriptor
// lives only for the call.
HANDLE create_private_namespace(const wchar_t *alias, PSID boundary_sid, SECURITY_ATTRIBUTES *attributes);

// The existing namespace of this alias and boundary, or null with the error
// (not found, or its descriptor shuts the caller out).
HANDLE open_private_namespace(const wchar_t *alias, PSID boundary_sid);

// Closes this handle only: the namespace lives on while other runs hold it.
void close_private_namespace(HANDLE private_namespace);

}  // namespace qorl
