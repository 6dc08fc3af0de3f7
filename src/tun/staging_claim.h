// "Global\qorl-geo-KEY": a named object that exists exactly while a run that
// stages under KEY is alive. The run holds its handle from before it creates
// its staging directory until after it has removed it; the kernel closes the
// handle however the process ends, so a directory whose key has no such
// object was left by a run that is over. Global, so that runs in other
// sessions (a Remote Desktop host) see it too.
#pragma once

#include <windows.h>

namespace qorl {

// The handle that holds the claim, or null. An object of that name that is
// already there (made by anyone) is held the same way: while this handle is
// open it cannot go, which is all the claim needs.
HANDLE claim_staging_key(const char *instance_key);

// Whether a run may still own the directory of this key (32 wide
// characters). Only an object that is certainly absent says no; anything
// that cannot be told (another type by that name, a DACL that shuts this
// worker out) counts as a live run, whose directory stays.
bool staging_key_is_claimed(const wchar_t *instance_key);

}  // namespace qorl
