package main

// The engine's features register themselves when their packages are
// imported. This is the set a desktop proxy needs; none of these packages
// may pull in os/signal (see exports.go).
import (
	// Required: the dispatcher and the inbound and outbound managers.
	_ "v2ray.com/core/app/dispatcher"
	_ "v2ray.com/core/app/proxyman/inbound"
	_ "v2ray.com/core/app/proxyman/outbound"

	// The commander and its statistics service.
	_ "v2ray.com/core/app/commander"
	_ "v2ray.com/core/app/stats/command"

	_ "v2ray.com/core/app/dns"
	_ "v2ray.com/core/app/log"
	_ "v2ray.com/core/app/policy"
	_ "v2ray.com/core/app/router"
	_ "v2ray.com/core/app/stats"

	_ "v2ray.com/core/proxy/blackhole"
	_ "v2ray.com/core/proxy/dns"
	_ "v2ray.com/core/proxy/freedom"
	_ "v2ray.com/core/proxy/http"
	_ "v2ray.com/core/proxy/socks"

	_ "v2ray.com/core/transport/internet/tcp"
	_ "v2ray.com/core/transport/internet/udp"

	// The JSON configuration loader, read in-process.
	_ "v2ray.com/core/main/jsonem"
)
