// "Global\qorl-geo-KEY": a named object that exists exactly while a run that
// stages under KEY is alive. The run holds its handle from before it creates
// its staging directory until after it has removed it; the kernel closes the
// handle however the process ends, so a directory whose key has no such
// object was left by a run that is over. Global, so that runs in other
// sessions (a Remote Desktop host) see it too.
#pragma once

#include <windows.h>

namespace qorl {

// On true the key is claimed: claim holds the handle, or is null when an
// object of that name made by someone else (of another type, or shut to this
// worker) already stands for it, which the sweep honours the same way. An
// object of that name that this worker can open is held like its own: while
// this handle is open it cannot go, which is all the claim needs.
bool claim_staging_key(const char *instance_key, HANDLE &claim);

// Whether a run may still own the directory of this key (32 wide
// characters). Only an object that is certainly absent says no; anything
// that cannot be told (another type by that name, a DACL that shuts this
// worker out) counts as a live run, whose directory stays.
bool staging_key_is_claimed(const wchar_t *instance_key);

}  // namespace qorl
