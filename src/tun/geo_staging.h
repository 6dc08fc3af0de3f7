// Fresh geo data files from the parent, staged in a private directory inside
// the install directory for the length of one run.
#pragma once

#include <cstdint>
#include <windows.h>

#include "tun/tunnel_context.h"

namespace qorl {

// Reads the geoip and then the geosite bytes from the pipe under the
// request's deadline. When neither was sent, stages nothing. Otherwise
// creates the staging directory, records it in staging_dir, and fills it
// with both files: each one sent is written from the pipe, the other is
// copied from the install directory.
bool stage_geo_assets(TunnelContext &context, std::uint32_t geoip_length, std::uint32_t geosite_length,
                      ULONGLONG deadline);

// Deletes what stage_geo_assets left, whole or partial; never fails visibly.
void remove_staged_assets(const TunnelContext &context);

// Removes, as remove_staged_assets does, every staging directory in the
// install directory whose key no live run claims (staging_claim.h): left by
// runs that were ended from outside before their clean-up.
void remove_stale_staging_directories(const TunnelContext &context);

}  // namespace qorl
