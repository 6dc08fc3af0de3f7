// "qorl-tun\qorl-geo-KEY" in the staging namespace (staging_namespace.h): a
// named object that exists exactly while a run that stages under KEY is
// alive. The run holds its handle from before it creates its staging
// directory until after it has removed it; the kernel closes the handle
// however the process ends, so a directory whose key has no such object was
// left by a run that is over. Only elevated administrators reach names in
// the namespace, so no other account's object can stand for a run, nor keep
// a stale directory claimed.
#pragma once

#include <windows.h>

namespace qorl {

// The staging namespace must be open. On true the key is claimed and claim
// holds the handle; an object of that name that is already there belongs to
// a live run of the same key, and holding it keeps it too. False when the
// object cannot be made or opened.
bool claim_staging_key(const char *instance_key, HANDLE &claim);

// Whether a run may still own the directory of this key (32 wide
// characters); the staging namespace must be open. Only an object that is
// certainly absent says no; anything that cannot be told counts as a live
// run, whose directory stays.
bool staging_key_is_claimed(const wchar_t *instance_key);

}  // namespace qorl
